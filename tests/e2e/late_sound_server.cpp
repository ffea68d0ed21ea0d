#include "e2e/late_sound_server.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace sayo::e2e {
namespace {

using namespace std::chrono_literals;

// Every wait is cut into steps this long, so the destructor is never kept waiting longer.
constexpr auto kStep = 50ms;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool unix_address(const std::filesystem::path& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.string().size() >= sizeof address.sun_path) return false;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  return true;
}

// Writes all of `data`; false once the peer is gone.
bool write_all(int fd, const char* data, ssize_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= n;
  }
  return true;
}

}  // namespace

LateSoundServer::LateSoundServer(std::filesystem::path socket, const std::string& upstream,
                                 std::chrono::milliseconds delay)
    : socket_(std::move(socket)),
      upstream_(upstream.starts_with("unix:") ? upstream.substr(5) : upstream),
      delay_(delay) {
  sockaddr_un address;
  if (!unix_address(socket_, address)) return;
  std::filesystem::remove(socket_);
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) return;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0) {
    ::close(listener_);
    listener_ = -1;
    return;
  }
  acceptor_ = std::thread([this] { accept_loop(); });
}

LateSoundServer::~LateSoundServer() {
  stop_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  for (auto& relay : relays_) relay.join();
  if (listener_ >= 0) ::close(listener_);
  std::error_code ignored;
  std::filesystem::remove(socket_, ignored);
}

void LateSoundServer::accept_loop() {
  while (!stop_) {
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(kStep.count())) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    ++connections_;
    // Only this thread adds relays; the destructor joins them once it has ended.
    relays_.emplace_back([this, client] { relay(client); });
  }
}

void LateSoundServer::relay(int client) {
  Fd near{client};
  // What the client sends meanwhile waits in the socket: the server seems slow to answer.
  for (auto waited = 0ms; waited < delay_ && !stop_; waited += kStep) std::this_thread::sleep_for(kStep);
  sockaddr_un address;
  if (stop_ || !unix_address(upstream_, address)) return;
  Fd far{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (far.fd < 0 || ::connect(far.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;

  pollfd ends[2] = {{near.fd, POLLIN, 0}, {far.fd, POLLIN, 0}};
  char buffer[16384];
  while (!stop_) {
    const int ready = ::poll(ends, 2, static_cast<int>(kStep.count()));
    if (ready < 0 && errno != EINTR) return;
    for (int from = 0; from < 2; ++from) {
      if (ends[from].revents == 0) continue;
      const ssize_t n = ::recv(ends[from].fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      // Either side closing ends the relay; the other sees its socket close with it.
      if (n <= 0 || !write_all(ends[1 - from].fd, buffer, n)) return;
    }
  }
}

}  // namespace sayo::e2e
