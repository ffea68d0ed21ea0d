// The project term records and their JSON forms. Plain values; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/strict.hpp"
#include "terms/records.hpp"

namespace sayo::project {

// Where a project term came from; also the order of the groups in a term list.
enum class TermOrigin : std::uint8_t { sayo_terms, manifest, code, path };

std::string_view origin_name(TermOrigin origin);  // "sayo_terms", "manifest", "code", "path"
// Exact, case-sensitive; the error is the reader's "unknown variant" text.
std::expected<TermOrigin, std::string> parse_origin(std::string_view name);

struct ProjectTerm {
  std::string written_form;
  std::vector<std::string> spoken_forms;
  TermOrigin origin = TermOrigin::path;
  bool operator==(const ProjectTerm&) const = default;
};

// The term set of one project root: the active project and the content of one cache file.
struct ProjectTerms {
  std::filesystem::path root;
  std::uint64_t scanned_at = 0;
  std::vector<ProjectTerm> terms;
  bool notified = false;
  bool partial = false;
  std::optional<std::uint64_t> deep_scanned_at;
  bool operator==(const ProjectTerms&) const = default;
};

// The state of a running deep scan.
struct DeepProgress {
  std::uint64_t files_done = 0;
  std::uint64_t files_total = 0;
  std::uint64_t elapsed_ms = 0;
  bool operator==(const DeepProgress&) const = default;
};

// A snapshot of the tracker for the web interface; only ever written.
struct ProjectView {
  bool enabled = false;
  bool scanning = false;
  bool deep_enabled = false;
  bool deep_scanning = false;
  std::optional<DeepProgress> deep_progress;
  std::optional<std::string> project_dir;  // the chosen folder as text (lossy UTF-8)
  std::optional<ProjectTerms> project;
};

// A project term as it travels with a recording: no origin, and no `spoken_forms` key when
// there are none. (Belongs with the dictionary records; kept here until the terms module
// takes it.)
struct TermPayload {
  std::string written_form;
  std::vector<std::string> spoken_forms;
  static TermPayload from(const ProjectTerm& term) { return {term.written_form, term.spoken_forms}; }
  bool operator==(const TermPayload&) const = default;
};

enum class Layout { compact, pretty };

// The clock that stamps the terms cache also stamps the project caches.
using terms::now_secs;

inline constexpr std::string_view kInvalidUtf8Path = "path contains invalid UTF-8 characters";

// JSON values with keys in declaration order. A root that is not valid UTF-8 cannot be
// written: the error is kInvalidUtf8Path.
json::OrderedJson to_json_value(const ProjectTerm& term);
json::OrderedJson to_json_value(const DeepProgress& progress);
std::expected<json::OrderedJson, std::string> to_json_value(const ProjectTerms& terms);
std::expected<json::OrderedJson, std::string> to_json_value(const ProjectView& view);
json::OrderedJson to_json_value(const TermPayload& payload);

// Text in the compact layout (IPC answers) or the pretty layout (cache files).
std::expected<std::string, std::string> to_json(const ProjectTerms& terms, Layout layout);
std::expected<std::string, std::string> to_json(const ProjectView& view, Layout layout = Layout::compact);
std::string to_json(const ProjectTerm& term, Layout layout = Layout::compact);
std::string to_json(const DeepProgress& progress, Layout layout = Layout::compact);
std::string to_json(const std::vector<TermPayload>& payloads);  // compact array

// Reads one ProjectTerms from JSON text: unknown keys skipped whatever their value, a known
// key twice in one object refused, required keys `root`, `scanned_at`, `terms` (and
// `written_form`, `origin` of a term), exact types, only blanks after the value.
std::expected<ProjectTerms, std::string> read_project_terms(std::string_view text);

}  // namespace sayo::project
