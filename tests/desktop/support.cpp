/*
 * Starts programs as child processes inside a test's own folder and watches them from outside,
 * through their log file, /proc and xdotool. Sayo builds on spawn: its constructor adds the folder
 * variables and keeps the pid, and from then on the stored exit status decides what happens. wait
 * fills that status when it reaps the child, running is a wait without patience, and the
 * destructor kills only a child whose status was never collected.
 */
#include "desktop/support.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "build_config.hpp"

extern char** environ;

namespace sayo::test {

// The folder belongs to dir_, and home_ is just its path, so a derived fixture has to call this
// before it uses home_.
void WithHome::SetUp() {
  dir_.emplace();
  home_ = dir_->path();
}

void WithHome::TearDown() { dir_.reset(); }

// Binding to port 0 has the kernel choose an unused port, which getsockname then reads back; addr
// holds it in network byte order.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

int spawn(std::vector<std::string> argv, const std::vector<std::pair<std::string, std::optional<std::string>>>& env,
          const std::filesystem::path& log) {
  std::vector<std::string> vars;
  // Inherited entries named in `env` are dropped first, so an override replaces rather than
  // duplicates: HOME=/root with {"HOME", "/tmp/x"} leaves only HOME=/tmp/x, and with nullopt no
  // HOME at all.
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [k, v] : env) replaced = replaced || k == name;
    if (!replaced) vars.push_back(entry);
  }
  for (const auto& [k, v] : env) {
    if (v) vars.push_back(k + "=" + *v);
  }
  // The pointer arrays borrow the strings' own buffers, so vars and argv must be complete before
  // this point and stay unchanged until the spawn. Both arrays end in a null pointer, as
  // posix_spawnp requires.
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child carries these out in order: descriptor 1 must be the log before 2 is copied from it.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The paths go between single quotes in the shell command, so blanks are fine but `home` must not
// contain a single quote.
bool start_keyring(const std::filesystem::path& home) {
  if (std::system("command -v gnome-keyring-daemon >/dev/null") != 0) return false;
  std::filesystem::create_directories(home / "keyring");
  // Returns once the daemon owns the Secret Service name (and within its own time limit).
  std::string command = "env HOME='" + home.string() + "' XDG_DATA_HOME='" + (home / "keyring").string() + "' '" +
                        std::string(build::kSourceDir) + "/scripts/keyring-start' >/dev/null";
  return std::system(command.c_str()) == 0;
}

// The clock count in the log's name gives each start its own file, so a second run in the same
// `home` does not read the first one's output.
Sayo::Sayo(const std::filesystem::path& home, int inspector_port, std::vector<std::string> args,
           std::vector<std::pair<std::string, std::optional<std::string>>> env)
    : log_(home / ("sayo-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".log")) {
  std::vector<std::pair<std::string, std::optional<std::string>>> set = {
      {"HOME", home.string()},
      {"XDG_CONFIG_HOME", (home / "config").string()},
      {"XDG_DATA_HOME", (home / "data").string()},
      {"XDG_CACHE_HOME", (home / "cache").string()},
      {"WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:" + std::to_string(inspector_port)},
      {"SAYO_SENTRY_DISABLE", "1"},
      {"NO_COLOR", "1"},
  };
  set.insert(set.end(), env.begin(), env.end());
  args.insert(args.begin(), std::string(build::kBinaryDir) + "/sayo");
  pid_ = spawn(std::move(args), set, log_);
}

// A stored status means the child is already reaped and its pid may belong to another process, so
// no signal is sent then. Otherwise waitpid after the kill keeps a zombie from staying behind.
Sayo::~Sayo() {
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

// The status is kept because a child can be reaped only once; later calls answer from it. A
// program that failed to start answers -1. The loop checks before it looks at the clock, so a
// timeout of 0 still makes one check.
std::optional<int> Sayo::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  if (pid_ <= 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // Death by signal is told as shells do it: SIGKILL, 9, becomes 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

bool Sayo::running() { return !wait(std::chrono::milliseconds(0)).has_value(); }

std::vector<int> Sayo::web_processes() const {
  std::vector<int> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    // getline, not a stream iterator: a process that exits mid-read makes the read fail, and
    // only the istream turns that into a failed state instead of an exception.
    std::string text;
    if (!std::getline(stat, text)) continue;
    // pid (comm) state ppid ...: the name may hold blanks, so read after its closing bracket.
    auto open = text.find('(');
    auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::string comm = text.substr(open + 1, close - open - 1);
    int ppid = 0;
    char state = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    // The kernel cuts a process name to 15 characters, hence the missing last letter. Only direct
    // children count: "42 (WebKitWebProces) S 7" is found when pid_ is 7.
    if (ppid == pid_ && comm.starts_with("WebKitWebProces")) found.push_back(std::stoi(text.substr(0, open)));
  }
  return found;
}

std::string Sayo::output() const { return read_file(log_); }

// The title becomes part of a regular expression inside single quotes; the anchors make it match
// whole titles only.
bool visible_window(const std::string& title) {
  std::string command = "xdotool search --onlyvisible --name '^" + title + "$' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

std::optional<std::array<int, 4>> window_geometry(const std::string& title) {
  std::string command = "xdotool search --onlyvisible --name '^" + title + "$' getwindowgeometry --shell 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::array<int, 4> g{-1, -1, -1, -1};
  char line[256];
  while (std::fgets(line, sizeof line, pipe)) {
    // A line that does not match leaves its number alone, so each line fills at most one field,
    // and a width still at -1 means no window was found.
    std::sscanf(line, "X=%d", &g[0]);
    std::sscanf(line, "Y=%d", &g[1]);
    std::sscanf(line, "WIDTH=%d", &g[2]);
    std::sscanf(line, "HEIGHT=%d", &g[3]);
  }
  pclose(pipe);
  if (g[2] < 0) return std::nullopt;
  return g;
}

}  // namespace sayo::test
