/*
 * Wraps POSIX file calls so that a whole file is read or written in one call and failures of those
 * calls come back as text. write_file works on its target directly; replace_file uses it to fill a
 * sibling file and then renames that over the target. Descriptors are held in Fd, which closes
 * them on early returns.
 */
#include "state/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace sayo::state {
namespace {

// The descriptor is closed on every path.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Hands the descriptor to the caller, so the destructor does not close the same number a second
  // time.
  int release() {
    const int out = fd;
    fd = -1;
    return out;
  }
};

}  // namespace

std::string os_error_text(int code) {
  return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

std::expected<void, std::string> write_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes,
                                            Durability durability) {
  Fd out{::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
  if (out.fd < 0) return std::unexpected(os_error_text(errno));
  // The code arrives as an argument because close and unlink may overwrite errno.
  auto fail = [&](int code) -> std::expected<void, std::string> {
    ::close(out.release());
    ::unlink(file.c_str());
    return std::unexpected(os_error_text(code));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than offered: if 4 of 10 are taken, the next pass offers the 6
    // from offset 4.
    const ssize_t n = ::write(out.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (durability == Durability::synced && ::fsync(out.fd) != 0) return fail(errno);
  // close can report a write error that was delayed until now, so its result counts as the write's
  // own.
  if (::close(out.release()) != 0) {
    const int code = errno;
    ::unlink(file.c_str());
    return std::unexpected(os_error_text(code));
  }
  return {};
}

std::expected<void, std::string> replace_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes,
                                              Durability durability) {
  std::filesystem::path tmp = file;
  tmp += ".tmp";
  // Made anew, so a leftover with other rights cannot pass them on.
  (void)::unlink(tmp.c_str());
  if (auto written = write_file(tmp, bytes, durability); !written) return written;
  // The temporary file sits in the target's folder because rename cannot cross file systems.
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    const int code = errno;
    (void)::unlink(tmp.c_str());
    return std::unexpected(os_error_text(code));
  }
  // The rename is a change to the folder, so the folder is flushed after it.
  if (durability == Durability::synced) sync_folder(file.parent_path());
  return {};
}

bool sync_file(const std::filesystem::path& file) {
  Fd in{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  return in.fd >= 0 && ::fsync(in.fd) == 0;
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& file) {
  Fd in{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return std::unexpected(os_error_text(errno));
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(in.fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

void sync_folder(const std::filesystem::path& dir) {
  Fd folder{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (folder.fd >= 0) (void)::fsync(folder.fd);
}

}  // namespace sayo::state
