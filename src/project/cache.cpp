#include "project/cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include "json/strict.hpp"

namespace sayo::project {

namespace fs = std::filesystem;

namespace {

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The whole content of a regular file; none for anything else or on any read error (a stream
// would throw reading a folder).
std::optional<std::string> read_regular_file(const fs::path& path) {
  Fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string text;
  std::array<char, 64 * 1024> buffer{};
  while (true) {
    const ssize_t n = ::read(file.fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return text;
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

// Path elements without empty ones (trailing separators) and without "." after the first.
std::vector<std::string> elements(const fs::path& path) {
  std::vector<std::string> out;
  for (const auto& element : path) {
    const std::string& text = element.native();
    if (text.empty()) continue;
    if (text == "." && !out.empty()) continue;
    out.push_back(text);
  }
  return out;
}

}  // namespace

std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

fs::path cache_path_for(const fs::path& cache_dir, const fs::path& root) {
  static constexpr std::array<char, 16> kHex{'0', '1', '2', '3', '4', '5', '6', '7',
                                             '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
  std::uint64_t hash = fnv1a64(json::lossy_utf8(root.native()));
  std::string name(16, '0');
  for (int i = 15; i >= 0; --i) {
    name[static_cast<std::size_t>(i)] = kHex[hash & 0xF];
    hash >>= 4;
  }
  return cache_dir / (name + ".json");
}

bool same_path(const fs::path& a, const fs::path& b) { return elements(a) == elements(b); }

std::optional<ProjectTerms> load_cached(const fs::path& cache_dir, const fs::path& root) {
  auto text = read_regular_file(cache_path_for(cache_dir, root));
  if (!text) return std::nullopt;
  auto record = read_project_terms(*text);
  if (!record) return std::nullopt;
  // Another root whose path hashes the same.
  if (!same_path(record->root, root)) return std::nullopt;
  return std::move(*record);
}

std::expected<void, settings::IoError> save_cached(const fs::path& cache_dir, const ProjectTerms& record) {
  auto text = to_json(record, Layout::pretty);
  // Roots come from the text setting, so this does not happen; refuse rather than write junk.
  if (!text) return std::unexpected(settings::IoError{std::make_error_code(std::errc::illegal_byte_sequence)});
  return settings::save_json_atomic(cache_path_for(cache_dir, record.root), *text);
}

}  // namespace sayo::project
