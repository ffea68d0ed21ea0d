#include "settings/atomic_save.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>

namespace sayo::settings {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// Closes on scope exit unless released; close errors on the success path are checked by hand.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

std::expected<void, IoError> write_synced(const std::filesystem::path& path, std::string_view text, bool private_file) {
  Fd file{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, private_file ? 0600 : 0666)};
  if (file.fd < 0) return std::unexpected(IoError{last_error()});
  // Before anything is written: a file left behind may carry a wider mode.
  if (private_file && ::fchmod(file.fd, 0600) != 0) return std::unexpected(IoError{last_error()});
  while (!text.empty()) {
    ssize_t n = ::write(file.fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError{last_error()});
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  // Without this, a power loss after the rename can leave an empty target.
  if (::fsync(file.fd) != 0) return std::unexpected(IoError{last_error()});
  if (::close(file.release()) != 0) return std::unexpected(IoError{last_error()});
  return {};
}

// Makes the rename itself durable. Some file systems refuse fsync on folders; the rename has
// happened by then, so that is not reported as a failed save.
void sync_folder(const std::filesystem::path& folder) {
  Fd dir{::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd >= 0) (void)::fsync(dir.fd);
}

std::mutex& save_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

std::string io_error_text(const std::error_code& code) {
  return code.message() + " (os error " + std::to_string(code.value()) + ")";
}

std::string IoError::display() const { return io_error_text(code); }

std::filesystem::path temporary_path(const std::filesystem::path& target) {
  std::filesystem::path tmp = target;
  tmp.replace_extension(".json.tmp");
  return tmp;
}

std::expected<void, IoError> save_json_atomic(const std::filesystem::path& target, std::string_view text,
                                              bool private_file) {
  std::lock_guard lock(save_mutex());
  std::filesystem::path parent = target.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(IoError{ec});
  }
  std::filesystem::path tmp = temporary_path(target);
  if (auto written = write_synced(tmp, text, private_file); !written) return written;
  if (::rename(tmp.c_str(), target.c_str()) != 0) return std::unexpected(IoError{last_error()});
  sync_folder(parent);
  return {};
}

}  // namespace sayo::settings
