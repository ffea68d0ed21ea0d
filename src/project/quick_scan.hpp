// The quick project scan: the terms file, the package manifests at the root and the folder and
// file names near it, through the candidate collector. Synchronous, never fails, logs nothing,
// shares no state: runs on its caller's thread (the rescan thread or the blocking pool).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "deep_scan/code_scan.hpp"
#include "project/records.hpp"

namespace sayo::project {

using Deadline = std::chrono::steady_clock::time_point;

inline constexpr std::size_t kMaxTerms = 300;
inline constexpr std::chrono::seconds kQuickScanBudget{2};
// The terms file and manifests are read only up to this size.
inline constexpr std::size_t kMaxProjectFileBytes = 1024 * 1024;

// Hashes std::string and std::string_view alike, for lookups without a copy.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

// The single gate through which every quick-scan candidate enters the term list.
class Collector {
 public:
  explicit Collector(Deadline deadline) : deadline_(deadline) {}

  // Adds at most one term; a rejected candidate is dropped silently.
  void push(ProjectTerm candidate);

  // The folder walk from the root, depth first, three levels deep (see quick_scan.cpp).
  void walk(const std::filesystem::path& root);

  const std::vector<ProjectTerm>& terms() const { return terms_; }
  std::vector<ProjectTerm> take_terms() { return std::move(terms_); }
  bool partial() const { return partial_; }
  bool full() const { return terms_.size() >= kMaxTerms; }

 private:
  // The tests made before each folder and each entry: false stops the walk.
  bool may_go_on();

  std::vector<ProjectTerm> terms_;
  Deadline deadline_;
  std::unordered_set<std::string> seen_;     // lower-cased forms accepted
  std::unordered_set<std::string, TextHash, std::equal_to<>> refused_;  // forms the name tests refused
  bool partial_ = false;
};

// The scan with its 2-second budget, and with a given deadline (tests, benchmarks).
ProjectTerms scan(const std::filesystem::path& root);
ProjectTerms scan_until(const std::filesystem::path& root, Deadline deadline);

// `.sayo-terms`: one term per line, "spoken | forms = written", comments with '#'.
std::vector<ProjectTerm> parse_sayo_terms(std::string_view text);

// The package name and dependency names of package.json or composer.json.
std::vector<std::string> json_manifest_names(std::string_view text, const std::vector<std::string_view>& dependency_keys);
std::vector<std::string> go_mod_names(std::string_view text);
std::vector<std::string> cargo_toml_names(std::string_view text);
std::vector<std::string> pyproject_names(std::string_view text);

// Appends the last meaningful segment of a Go module path (skipping a /vN suffix).
void push_module_path(std::vector<std::string>& names, std::string_view module_path);
// The package name at the start of a Python requirement ("requests>=2.31" -> requests).
std::optional<std::string> requirement_name(std::string_view requirement);

// The folder names no scan enters, and lines split at LF (shared with the deep scan).
using deep_scan::is_skipped_dir;
using deep_scan::split_lines;

// Reads a file directly in the root: only a regular file (a link is followed only when it
// stays inside the root), at most kMaxProjectFileBytes, valid UTF-8. None otherwise.
std::optional<std::string> read_project_file(const std::filesystem::path& root, std::string_view name);

}  // namespace sayo::project
