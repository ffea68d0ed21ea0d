// The deep scan's file choice from the git history, and the reading of the chosen files.
#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>

#include "deep_scan/code_scan.hpp"
#include "deep_scan/unicode.hpp"
#include "json/strict.hpp"

namespace sayo::deep_scan {

namespace fs = std::filesystem;

namespace {

// Whether every line is at most kMaxLineBytes long (a CR before the LF not counted).
bool lines_fit(std::string_view text) {
  for (std::string_view line : split_lines(text)) {
    if (line.size() > kMaxLineBytes) return false;
  }
  return true;
}

// No component begins with a dot or names a skipped folder.
bool outside_hidden_and_skipped(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    if (component.starts_with('.') || is_skipped_dir(component)) return false;
    start = end + 1;
  }
  return true;
}

// A regular file (links followed) of at most kMaxFileBytes whose real path lies in the root.
bool readable_within(const fs::path& path, const fs::path& real_root) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) return false;
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  return !ec && is_within(real, real_root);
}

}  // namespace

std::vector<PathScore> history_scores(std::string_view git_output) {
  // Commits are separated by a blank line; a piece without a path (an empty commit) is none.
  std::vector<std::vector<std::string_view>> commits;
  std::size_t start = 0;
  while (start <= git_output.size()) {
    std::size_t end = git_output.find("\n\n", start);
    if (end == std::string_view::npos) end = git_output.size();
    std::vector<std::string_view> paths;
    for (std::string_view line : split_lines(git_output.substr(start, end - start))) {
      const std::string_view path = unicode::trim(line);
      if (!path.empty()) paths.push_back(path);
    }
    if (!paths.empty()) commits.push_back(std::move(paths));
    start = end + 2;
  }

  // The newest commit weighs 2.0, the oldest 1 + 1/N.
  std::unordered_map<std::string_view, double> scores;
  const double n = static_cast<double>(commits.size());
  for (std::size_t i = 0; i < commits.size(); ++i) {
    const double weight = (n - static_cast<double>(i)) / n + 1.0;
    for (std::string_view path : commits[i]) scores[path] += weight;
  }

  std::vector<PathScore> sorted;
  sorted.reserve(scores.size());
  for (const auto& [path, score] : scores) sorted.push_back({std::string(path), score});
  std::ranges::sort(sorted, [](const PathScore& a, const PathScore& b) {
    if (a.score > b.score) return true;
    if (a.score < b.score) return false;
    return a.path < b.path;  // equal scores, and scores without an order, by path
  });
  return sorted;
}

std::vector<fs::path> history_files(const fs::path& root, std::string_view git_output, std::size_t limit) {
  std::vector<fs::path> files;
  std::error_code ec;
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return files;
  const std::string text = json::valid_utf8(git_output) ? std::string(git_output) : json::lossy_utf8(git_output);
  for (const PathScore& entry : history_scores(text)) {
    if (files.size() >= limit) break;
    // Paths are used as git printed them: a quoted one names no file and drops out.
    if (!outside_hidden_and_skipped(entry.path) || !is_source_file(entry.path)) continue;
    fs::path path = root / entry.path;
    if (readable_within(path, real_root)) files.push_back(std::move(path));
  }
  return files;
}

std::vector<fs::path> rank_history(const fs::path& root, Deadline deadline, std::size_t limit) {
  const std::optional<std::string> output = run_git(history_arguments(root), root, deadline);
  if (!output) return {};
  return history_files(root, *output, limit);
}

Tallies tally_files(std::span<const fs::path> files, Deadline deadline, const ProgressFn& on_progress) {
  const std::size_t n = files.size();
  Tallies tallies;
  tallies.reserve(n * 512);  // a file of code brings a few hundred new n-grams
  on_progress(0, n);
  for (std::size_t i = 0; i < n; ++i) {
    if (Clock::now() >= deadline) break;
    on_progress(i, n);
    const std::optional<std::string> text = read_text_file(files[i], kMaxFileBytes);
    if (!text || !lines_fit(*text)) continue;
    for (std::string_view identifier : lex_identifiers(*text)) {
      tally_identifier(tallies, identifier, static_cast<std::uint32_t>(i));
    }
  }
  on_progress(n, n);
  return tallies;
}

std::vector<project::ProjectTerm> scan_files(std::span<const fs::path> files, Deadline deadline,
                                             const ProgressFn& on_progress) {
  // n counts every chosen file, read or not.
  return rank_tallies(tally_files(files, deadline, on_progress), files.size());
}

std::vector<project::ProjectTerm> scan_code(const fs::path& root, Deadline deadline, const ProgressFn& on_progress) {
  std::vector<fs::path> files = rank_history(root, deadline, kMaxFiles);
  if (files.empty()) files = hotspots_from_listing(root);
  if (files.size() > kMaxFiles) files.resize(kMaxFiles);
  return scan_files(files, deadline, on_progress);
}

}  // namespace sayo::deep_scan
