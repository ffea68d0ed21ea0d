// Which files the scans may read, and reading them: source extensions, skipped folders, the
// folder-listing fallback of the deep scan, and the one file reader both scans use.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include "deep_scan/code_scan.hpp"
#include "deep_scan/unicode.hpp"
#include "json/strict.hpp"

namespace sayo::deep_scan {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 41> kSourceExtensions{
    "rs",  "ts", "tsx",   "js",  "jsx", "mjs", "cjs",   "php", "py",    "go",   "rb",  "java", "kt", "kts",
    "swift", "cs", "c",   "cc",  "cpp", "h",   "hpp",   "m",   "mm",    "scala", "sql", "sh",  "ps1", "vue",
    "svelte", "dart", "ex", "exs", "erl", "hs", "lua",  "pl",  "r",     "jl",   "zig", "nim",  "clj"};

struct DirClose {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirClose>;

struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string lossy(std::string_view bytes) { return json::valid_utf8(bytes) ? std::string(bytes) : json::lossy_utf8(bytes); }

struct Entry {
  std::string raw;  // the name's bytes
  unsigned char type;
};

// The folder's entries sorted by name bytes; nothing when it cannot be listed.
std::vector<Entry> list_folder(const fs::path& folder) {
  std::vector<Entry> entries;
  DirPtr dir(::opendir(folder.c_str()));
  if (!dir) return entries;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    entries.push_back({std::string(name), entry->d_type});
  }
  std::ranges::sort(entries, {}, &Entry::raw);
  return entries;
}

// Where a listed entry leads once links are followed, or none when it leads outside the root
// or nowhere. Entries that are not links stay where they are.
std::optional<struct stat> stat_within(const fs::path& path, unsigned char type, const fs::path& real_root) {
  struct stat st {};
  if (type == DT_UNKNOWN) {
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    if (!S_ISLNK(st.st_mode)) return st;
  } else if (type != DT_LNK) {
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
  }
  std::error_code ec;
  const fs::path target = fs::canonical(path, ec);
  if (ec || !is_within(target, real_root)) return std::nullopt;
  if (::stat(target.c_str(), &st) != 0) return std::nullopt;
  return st;
}

}  // namespace

bool is_source_file(const fs::path& path) {
  const fs::path extension = path.extension();
  const std::string& ext_raw = extension.native();
  if (ext_raw.size() < 2) return false;  // no extension, or a bare dot
  const std::string ext = unicode::to_lower(lossy(std::string_view(ext_raw).substr(1)));
  if (std::ranges::find(kSourceExtensions, ext) == kSourceExtensions.end()) return false;
  const std::string name = unicode::to_lower(lossy(path.filename().native()));
  return !name.starts_with(".env") && !name.ends_with(".min.js");
}

bool is_skipped_dir(std::string_view name) {
  static constexpr std::array<std::string_view, 16> kSkipped{
      "node_modules", "vendor", "target", "dist", "build", "out",  "coverage", "__pycache__",
      "venv",         "env",    "tmp",    "temp", "cache", "logs", "bin",      "obj"};
  const std::string lowered = unicode::to_lower(name);
  return std::ranges::find(kSkipped, lowered) != kSkipped.end();
}

bool is_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

std::optional<std::string> read_text_file(const fs::path& path, std::uint64_t max_bytes) {
  // O_NONBLOCK: opening a FIFO with no writer must not wait; it is refused below anyway.
  Fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return std::nullopt;
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t filled = 0;
  while (true) {
    if (filled == text.size()) text.resize(std::min<std::uint64_t>(max_bytes, text.size() + 16 * 1024) + 1);
    const ssize_t n = ::read(file.fd, text.data() + filled, text.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
    if (filled > max_bytes) return std::nullopt;  // grew past the limit meanwhile
  }
  text.resize(filled);
  if (!json::valid_utf8(text)) return std::nullopt;
  return text;
}

std::vector<fs::path> hotspots_from_listing(const fs::path& root) {
  std::vector<fs::path> files;
  std::error_code ec;
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return files;
  // Depth first from the top of the stack: the root's own files first, then the subtree of its
  // last-named folder, then the one before it.
  std::vector<std::pair<fs::path, int>> stack{{root, 1}};
  while (!stack.empty()) {
    auto [folder, level] = std::move(stack.back());
    stack.pop_back();
    for (const Entry& entry : list_folder(folder)) {
      if (entry.raw.starts_with('.')) continue;
      fs::path path = folder / entry.raw;
      // The listing's type spares a stat for plain folders and files; links and unknown types
      // are resolved, and followed only while they stay inside the root.
      std::optional<struct stat> st;
      bool is_dir = entry.type == DT_DIR;
      if (entry.type != DT_DIR && entry.type != DT_REG) {
        st = stat_within(path, entry.type, real_root);
        if (!st) continue;
        is_dir = S_ISDIR(st->st_mode);
      }
      if (is_dir) {
        if (level < kListingLevels && !is_skipped_dir(lossy(entry.raw))) stack.emplace_back(std::move(path), level + 1);
        continue;
      }
      if (!is_source_file(path)) continue;
      if (!st) {
        struct stat own {};
        if (::stat(path.c_str(), &own) != 0) continue;
        st = own;
      }
      if (!S_ISREG(st->st_mode) || static_cast<std::uint64_t>(st->st_size) > kMaxFileBytes) continue;
      files.push_back(std::move(path));
      if (files.size() == kMaxFiles) return files;
    }
  }
  return files;
}

}  // namespace sayo::deep_scan
