#include "api/dns/hanging_resolver.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>

namespace sayo::test_support {
namespace {

std::string os_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// A UDP socket on port 53 of a random 127.x.y.z that nobody reads: queries are queued by the
// kernel and never answered, and no "port unreachable" comes back either. Kept open for the
// life of the process.
std::expected<std::string, std::string> silent_server() {
  std::random_device seed;
  std::mt19937 pick(seed());
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(os_error("socket"));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl((127u << 24) | (1u + pick() % 0xFFFFFEu));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      char text[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
      return std::string(text);
    }
    const int code = errno;
    ::close(fd);
    if (code != EADDRINUSE) {
      errno = code;
      return std::unexpected(os_error("bind 127.x.y.z:53"));
    }
  }
  return std::unexpected(std::string("no free loopback address for the name server"));
}

}  // namespace

std::expected<std::string, std::string> enter_hanging_resolver() {
  if (::unshare(CLONE_NEWNS) != 0) return std::unexpected(os_error("unshare(CLONE_NEWNS)"));
  // Mounts made from here on stay in this namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return std::unexpected(os_error("mount private"));
  auto server = silent_server();
  if (!server) return server;

  char folder[] = "/tmp/sayo-resolv-XXXXXX";
  if (!::mkdtemp(folder)) return std::unexpected(os_error("mkdtemp"));
  const std::string conf = std::string(folder) + "/resolv.conf";
  // The longest wait glibc allows: 30 s per try, five tries.
  std::ofstream(conf) << "nameserver " << *server << "\noptions timeout:30 attempts:5\n";
  const int bound = ::mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr);
  const int code = errno;
  ::unlink(conf.c_str());  // the mount keeps the file's contents alive
  ::rmdir(folder);
  if (bound != 0) {
    errno = code;
    return std::unexpected(os_error("bind-mount /etc/resolv.conf"));
  }
  return server;
}

}  // namespace sayo::test_support
