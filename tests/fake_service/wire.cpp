#include "fake_service/wire.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace sayo::fake {
namespace {

int to_millis(time_t sec, time_t usec) { return static_cast<int>(sec * 1000 + usec / 1000); }

// Waits until the socket is ready for `events`; false on a time-out or an error.
bool ready(int sock, short events, int timeout_ms) {
  pollfd p{sock, events, 0};
  for (;;) {
    const int n = ::poll(&p, 1, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
  }
}

void address_of(const sockaddr_storage& addr, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
    ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    port = ntohs(in.sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
    ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    port = ntohs(in6.sin6_port);
  }
  ip = text;
}

// One request's reading and writing on the connection, keeping the bytes of its head. httplib
// reads the request line and headers a byte at a time, so nothing past the head is read early.
class HeadKeepingStream final : public httplib::Stream {
 public:
  HeadKeepingStream(int sock, int read_timeout_ms, int write_timeout_ms)
      : sock_(sock), read_timeout_ms_(read_timeout_ms), write_timeout_ms_(write_timeout_ms) {}

  bool is_readable() const override { return ready(sock_, POLLIN, read_timeout_ms_); }

  bool is_writable() const override {
    if (!ready(sock_, POLLOUT, write_timeout_ms_)) return false;
    // A peer that hung up reads as the end of the stream.
    if (!ready(sock_, POLLIN, 0)) return true;
    char byte;
    return ::recv(sock_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) != 0;
  }

  ssize_t read(char* ptr, size_t size) override {
    if (!is_readable()) return -1;
    ssize_t n;
    do {
      n = ::recv(sock_, ptr, size, 0);
    } while (n < 0 && errno == EINTR);
    if (n > 0 && !head_done_) {
      head_.append(ptr, static_cast<std::size_t>(n));
      head_done_ = head_.find("\r\n\r\n") != std::string::npos;
    }
    return n;
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do {
      n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) address_of(addr, ip, port);
  }

  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) address_of(addr, ip, port);
  }

  socket_t socket() const override { return sock_; }

  const std::string& head() const { return head_; }

 private:
  int sock_;
  int read_timeout_ms_;
  int write_timeout_ms_;
  std::string head_;
  bool head_done_ = false;
};

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

void restore_empty_headers(std::string_view head, httplib::Request& request) {
  std::size_t start = head.find("\r\n");  // after the request line
  while (start != std::string_view::npos) {
    start += 2;
    const std::size_t end = head.find("\r\n", start);
    if (end == std::string_view::npos || end == start) break;  // the blank line ends the head
    const std::string_view line = head.substr(start, end - start);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0 && trim(line.substr(colon + 1)).empty()) {
      request.headers.emplace(std::string(line.substr(0, colon)), std::string());
    }
    start = end;
  }
}

// httplib's own loop (keep-alive count and time-out, a stream per request), with a stream that
// keeps each request's head.
bool WireServer::process_and_close_socket(socket_t sock) {
  bool ok = false;
  for (std::size_t left = keep_alive_max_count_; svr_sock_ != INVALID_SOCKET && left > 0; --left) {
    if (!ready(sock, POLLIN, static_cast<int>(keep_alive_timeout_sec_ * 1000))) break;
    HeadKeepingStream stream(sock, to_millis(read_timeout_sec_, read_timeout_usec_),
                             to_millis(write_timeout_sec_, write_timeout_usec_));
    bool closed = false;
    ok = process_request(stream, left == 1, closed,
                         [&stream](httplib::Request& request) { restore_empty_headers(stream.head(), request); });
    if (!ok || closed) break;
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

}  // namespace sayo::fake
