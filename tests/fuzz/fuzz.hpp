// Shared by the fuzz targets (one file per reader of outside input, each built as its own
// libFuzzer executable by clang/CMakeLists.txt). A failed check prints what broke and aborts,
// which libFuzzer records as a crash and saves the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <sys/mman.h>
#include <unistd.h>

#include "json/strict.hpp"

namespace sayo::fuzz {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] inline void fail(std::string_view what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) {
    const std::string shown = json::debug_quote(detail.substr(0, 2000));
    std::fprintf(stderr, "  %s\n", shown.c_str());
  }
  std::abort();
}

inline void check(bool ok, std::string_view what, std::string_view detail = {}) {
  if (!ok) fail(what, detail);
}

// A file holding exactly the last text given, readable by path for the life of the process,
// for readers that take a path.
class MemFile {
 public:
  explicit MemFile(const char* name) : fd_(::memfd_create(name, MFD_CLOEXEC)) {
    if (fd_ < 0) fail("memfd_create");
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;
  ~MemFile() { ::close(fd_); }

  const std::string& hold(std::string_view text) {
    if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
      fail("memfd write");
    return path_;
  }

 private:
  int fd_;
  std::string path_;
};

// Texts that reach the page or the log as JSON strings must be valid UTF-8.
inline void check_utf8(std::string_view text, std::string_view what) { check(json::valid_utf8(text), what, text); }

}  // namespace sayo::fuzz
