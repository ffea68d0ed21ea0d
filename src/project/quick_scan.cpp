#include "project/quick_scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include "deep_scan/deep_scan.hpp"
#include "deep_scan/unicode.hpp"
#include "json/strict.hpp"

namespace sayo::project {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMinFormChars = 3;
constexpr std::size_t kMaxFormChars = 64;
constexpr std::size_t kMaxSpokenChars = 64;
constexpr std::size_t kMaxSpokenForms = 5;

struct DirClose {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirClose>;

bool has_letter(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto d = unicode::decode_at(text, pos);
    if (unicode::is_alphabetic(d.ch)) return true;
    pos += d.size;
  }
  return false;
}

bool has_white_space(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto d = unicode::decode_at(text, pos);
    if (unicode::is_white_space(d.ch)) return true;
    pos += d.size;
  }
  return false;
}

struct Entry {
  std::string name;  // as text, invalid UTF-8 replaced
  bool is_dir = false;
  std::string raw;   // the name's bytes, for the path of a folder to enter
};

// The folder's entries; nothing when it cannot be listed. A symbolic link, even to a folder,
// is no folder here.
std::vector<Entry> list_folder(const fs::path& folder) {
  std::vector<Entry> entries;
  DirPtr dir(::opendir(folder.c_str()));
  if (!dir) return entries;
  const int dir_fd = ::dirfd(dir.get());
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;  // the end, or an entry that cannot be read: stop listing
    const std::string_view raw(entry->d_name);
    if (raw == "." || raw == "..") continue;
    bool is_dir = false;
    if (entry->d_type == DT_DIR) {
      is_dir = true;
    } else if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_dir = ::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    std::string name = json::valid_utf8(raw) ? std::string(raw) : json::lossy_utf8(raw);
    entries.push_back({std::move(name), is_dir, std::string(raw)});
  }
  std::ranges::sort(entries, [](const Entry& a, const Entry& b) {
    if (a.name != b.name) return a.name < b.name;
    return !a.is_dir && b.is_dir;
  });
  return entries;
}

}  // namespace

void Collector::push(ProjectTerm candidate) {
  if (full()) return;
  const std::string_view form = unicode::trim(candidate.written_form);
  const std::size_t chars = unicode::char_count(form);
  if (chars < kMinFormChars || chars > kMaxFormChars) return;
  if (!has_letter(form)) return;

  const std::string lowered = unicode::to_lower(form);
  // A form already taken is dropped whatever the other tests say, so test it first: most
  // names of a large tree repeat (index, utils, README).
  if (seen_.contains(lowered)) return;
  const bool hand_written = candidate.origin == TermOrigin::sayo_terms;
  if (!hand_written) {
    // The name tests depend on the form alone; remember the forms they refused.
    if (refused_.contains(form)) return;
    if (has_white_space(form) || deep_scan::is_stop_word(lowered) ||
        (deep_scan::is_english_word(lowered) && !deep_scan::has_internal_structure(form))) {
      refused_.emplace(form);
      return;
    }
  }
  seen_.insert(lowered);

  std::vector<std::string> spoken;
  for (const std::string& raw : candidate.spoken_forms) {
    if (spoken.size() == kMaxSpokenForms) break;
    const std::string_view trimmed = unicode::trim(raw);
    if (trimmed.empty() || unicode::char_count(trimmed) > kMaxSpokenChars) continue;
    if (unicode::to_lower(trimmed) == lowered) continue;
    spoken.emplace_back(trimmed);
  }
  if (spoken.empty() && !hand_written) spoken = deep_scan::spoken_forms_for(form);

  terms_.push_back({std::string(form), std::move(spoken), candidate.origin});
}

bool Collector::may_go_on() {
  if (full()) return false;
  if (std::chrono::steady_clock::now() >= deadline_) {
    partial_ = true;
    return false;
  }
  return true;
}

void Collector::walk(const fs::path& root) {
  // Depth first from the top of the stack: the root's own entries first, then the subtree of
  // its last-named folder, then the one before it. Depth 2 folders are named, not entered.
  std::vector<std::pair<fs::path, int>> stack{{root, 0}};
  while (!stack.empty()) {
    auto [folder, depth] = std::move(stack.back());
    stack.pop_back();
    if (!may_go_on()) return;
    for (Entry& entry : list_folder(folder)) {
      if (!may_go_on()) return;
      if (entry.name.starts_with('.')) continue;
      if (entry.is_dir) {
        if (is_skipped_dir(entry.name)) continue;
        push({entry.name, {}, TermOrigin::path});
        if (depth <= 1) stack.emplace_back(folder / entry.raw, depth + 1);
      } else {
        const std::size_t dot = entry.name.rfind('.');
        push({dot == std::string::npos ? entry.name : entry.name.substr(0, dot), {}, TermOrigin::path});
      }
    }
  }
}

std::optional<std::string> read_project_file(const fs::path& root, std::string_view name) {
  // Only a regular file inside the project: a link leaving the root, a FIFO or a device would
  // send outside contents with the terms or block the scan.
  std::error_code ec;
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  const fs::path real_file = fs::canonical(root / std::string(name), ec);
  if (ec || !deep_scan::is_within(real_file, real_root)) return std::nullopt;
  return deep_scan::read_text_file(real_file, kMaxProjectFileBytes);
}

ProjectTerms scan(const fs::path& root) {
  return scan_until(root, std::chrono::steady_clock::now() + kQuickScanBudget);
}

ProjectTerms scan_until(const fs::path& root, Deadline deadline) {
  Collector collector(deadline);

  if (auto text = read_project_file(root, ".sayo-terms")) {
    for (ProjectTerm& term : parse_sayo_terms(*text)) collector.push(std::move(term));
  }

  std::vector<std::string> names;
  auto append = [&names](std::vector<std::string> more) {
    names.insert(names.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  };
  if (auto text = read_project_file(root, "package.json")) {
    append(json_manifest_names(*text, {"dependencies", "devDependencies", "peerDependencies"}));
  }
  if (auto text = read_project_file(root, "composer.json")) {
    append(json_manifest_names(*text, {"require", "require-dev"}));
  }
  if (auto text = read_project_file(root, "go.mod")) append(go_mod_names(*text));
  if (auto text = read_project_file(root, "Cargo.toml")) append(cargo_toml_names(*text));
  if (auto text = read_project_file(root, "pyproject.toml")) append(pyproject_names(*text));
  for (std::string& name : names) collector.push({std::move(name), {}, TermOrigin::manifest});

  collector.walk(root);

  ProjectTerms result;
  result.root = root;
  result.scanned_at = now_secs();
  result.partial = collector.partial();
  result.terms = collector.take_terms();
  return result;
}

}  // namespace sayo::project
