// Drives the typing probe window (probe_window.cpp) from a test or a benchmark running on a
// private desktop: starts it, focuses it and reads back what it received.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sayo::paste::test {

class Probe {
 public:
  // How the window gets the focus: on X11 the test activates it (xdotool); a Wayland compositor
  // gives a new window the focus itself, and the probe is asked until it has it.
  enum class Display { x11, wayland };

  // Starts the probe program and waits until its window is mapped and has the focus; on a
  // seat that has no keyboard yet (headless GNOME) only until it is mapped, when told so: its
  // focus comes with the keyboard.
  explicit Probe(const std::string& program, Display display = Display::x11, bool seat_has_keyboard = true) {
    // One socket both ways: a command sent to a window that went away fails without a signal
    // (MSG_NOSIGNAL), and the process's own SIGPIPE is left alone, so the tests see what the
    // code under test does with it.
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(ends[1], 0);
      ::dup2(ends[1], 1);
      ::setenv("GDK_BACKEND", display == Display::wayland ? "wayland" : "x11", 1);
      ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(ends[1]);
    in_ = ends[0];
    const auto line = read_line(std::chrono::seconds(60));
    if (!line || !line->starts_with("ready ")) return;
    mapped_ = true;
    window_ = std::stoul(line->substr(6));
    if (display == Display::wayland) {
      focused_ = !seat_has_keyboard;
      for (int attempt = 0; attempt < 300 && !focused_; ++attempt) {
        send("active\n");
        focused_ = read_line(std::chrono::seconds(5)) == "1";
        if (!focused_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      return;
    }
    // Under load the window manager may not manage the new window yet: activation then fails
    // at once, so try again for a while.
    const std::string activate = "xdotool windowactivate --sync " + std::to_string(window_) + " >/dev/null 2>&1";
    for (int attempt = 0; attempt < 150 && !focused_; ++attempt) {
      focused_ = std::system(activate.c_str()) == 0;
      if (!focused_) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  ~Probe() {
    if (in_ >= 0) ::shutdown(in_, SHUT_WR);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0) ::close(in_);
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  bool ready() const { return mapped_ && focused_; }
  // Whether the window has the keyboard focus now.
  bool active() {
    send("active\n");
    return read_line(std::chrono::seconds(5)) == "1";
  }
  // Whether the window's program still runs (a Wayland client the compositor dropped exits).
  bool running() {
    if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
    return pid_ > 0;
  }
  unsigned long window() const { return window_; }

  std::string text() {
    send("get\n");
    const auto size = read_line(std::chrono::seconds(5));
    if (!size) return "<no answer>";
    return read_bytes(std::stoul(*size));
  }
  void clear() {
    send("clear\n");
    read_line(std::chrono::seconds(5));
  }
  // The text once the window holds as many characters as `expected`, or whatever arrived when
  // `limit` passed; arrived_at() then tells when the last of them came.
  std::string wait_for(const std::string& expected, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::size_t chars = 0;
    for (unsigned char c : expected) chars += (c & 0xC0) != 0x80;
    send("wait " + std::to_string(chars) + " " + std::to_string(limit.count()) + "\n");
    const auto answer = read_line(limit + std::chrono::seconds(5));
    arrived_ = std::nullopt;
    if (answer && !answer->empty() && std::isdigit(static_cast<unsigned char>(answer->front()))) {
      arrived_ = std::chrono::system_clock::time_point(std::chrono::microseconds(std::stoll(*answer)));
    }
    return text();
  }
  // What reached the window since clear(): keys that typed a character, pastes, and keys that
  // typed a character after the first paste. Ask once the text has arrived.
  struct Inputs {
    unsigned keys = 0;
    unsigned pastes = 0;
    unsigned keys_after_paste = 0;
  };
  std::optional<Inputs> inputs() {
    send("inputs\n");
    const auto line = read_line(std::chrono::seconds(5));
    Inputs seen;
    if (!line || std::sscanf(line->c_str(), "%u %u %u", &seen.keys, &seen.pastes, &seen.keys_after_paste) != 3) {
      return std::nullopt;
    }
    return seen;
  }

  // The keycodes the window saw go down and not come up (none: every key is up); none answered
  // when the window did not say.
  std::optional<std::vector<unsigned>> held() {
    send("held\n");
    const auto line = read_line(std::chrono::seconds(5));
    if (!line) return std::nullopt;
    std::vector<unsigned> codes;
    unsigned count = 0;
    int used = 0;
    const char* at = line->c_str();
    if (std::sscanf(at, "%u%n", &count, &used) != 1) return std::nullopt;
    at += used;
    for (unsigned code = 0; codes.size() < count && std::sscanf(at, "%u%n", &code, &used) == 1; at += used) {
      codes.push_back(code);
    }
    return codes;
  }

  // When the character that completed the last wait_for arrived in the window.
  std::optional<std::chrono::system_clock::time_point> arrived_at() const { return arrived_; }

 private:
  void send(const std::string& command) {
    static_cast<void>(::send(in_, command.data(), command.size(), MSG_NOSIGNAL));
  }

  bool fill(std::chrono::milliseconds limit) {
    pollfd fd{in_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(limit.count())) <= 0) return false;
    char chunk[65536];
    const ssize_t n = ::read(in_, chunk, sizeof chunk);
    if (n <= 0) return false;
    pending_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  std::optional<std::string> read_line(std::chrono::milliseconds limit) {
    for (;;) {
      if (auto end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      if (!fill(limit)) return std::nullopt;
    }
  }
  std::string read_bytes(std::size_t size) {
    while (pending_.size() < size && fill(std::chrono::seconds(5))) {
    }
    std::string out = pending_.substr(0, size);
    pending_.erase(0, std::min(size, pending_.size()));
    return out;
  }

  pid_t pid_ = -1;
  int in_ = -1;  // our end of the socket: commands out, answers in
  std::string pending_;
  bool mapped_ = false;
  unsigned long window_ = 0;  // the X window; 0 on Wayland
  bool focused_ = false;
  std::optional<std::chrono::system_clock::time_point> arrived_;
};

}  // namespace sayo::paste::test
