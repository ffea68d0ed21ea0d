// The deep code scan: choosing at most 50 source files of a project (the files its git history
// edits most, else a folder listing), reading them under a deadline, cutting their text into
// identifiers, tallying the identifiers' n-grams and ranking them into at most 120 `code` terms.
//
// Everything here runs on the calling thread (the "sayo-deep-scan" thread of the project
// tracker), takes no lock, writes nothing, logs nothing and never fails: an unreadable file, a
// missing git or a hostile repository only make the result smaller. The text readers
// (lex_identifiers, history_scores) take text, so they can be driven by fuzzers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "project/records.hpp"  // ProjectTerm, a plain record (header only)

namespace sayo::deep_scan {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;
// (files done, files total); see scan_files for when it is called.
using ProgressFn = std::function<void(std::size_t files_done, std::size_t files_total)>;

inline constexpr std::size_t kMaxCommits = 500;
inline constexpr std::size_t kMaxFiles = 50;
inline constexpr std::uint64_t kMaxFileBytes = 204800;
inline constexpr std::size_t kMaxLineBytes = 2000;
inline constexpr int kListingLevels = 3;  // the root is level 1
inline constexpr std::size_t kMaxCodeTerms = 120;

// One n-gram (1 to 4 consecutive segments of one word), keyed by its lower-cased text.
struct Tally {
  std::vector<std::string> parts;                           // lower-cased, from the first occurrence
  std::vector<std::uint32_t> files;                         // file indexes, ascending, no repeats
  std::vector<std::pair<std::string, std::uint64_t>> forms;  // as written, with occurrences
  std::uint64_t count = 0;
  bool whole = false;  // an occurrence spanned all segments of its word
};

// Keyed by std::string with the standard hash, whose codes the map keeps with each entry.
using Tallies = std::unordered_map<std::string, Tally>;

// ---- the scan ------------------------------------------------------------------------------

// Chooses the files (rank_history, else hotspots_from_listing), keeps the first 50 and reads
// them with scan_files. At most 120 terms of origin `code`, best first.
std::vector<project::ProjectTerm> scan_code(const std::filesystem::path& root, Deadline deadline,
                                            const ProgressFn& on_progress);

// Reads the chosen files in order and ranks what they hold. Progress: (0, n) first; (i, n)
// before the file of index i is read; (n, n) at the end, also when the deadline (tested before
// each file) cut the reading short. A file that cannot be read, is not UTF-8 or has a line over
// 2000 bytes is skipped and keeps its index.
std::vector<project::ProjectTerm> scan_files(std::span<const std::filesystem::path> files, Deadline deadline,
                                             const ProgressFn& on_progress);

// scan_files without the ranking: the tallies of the files that could be read.
Tallies tally_files(std::span<const std::filesystem::path> files, Deadline deadline, const ProgressFn& on_progress);

// ---- choosing files ------------------------------------------------------------------------

// The source files the newest 500 commits touch, best first: each path scores the weights of
// the commits that list it (the newest 2.0, falling linearly to 1 + 1/N), ties in byte order.
// Only regular files inside the root of at most 204800 bytes, outside dot folders and skipped
// folders. Empty when git is missing or fails. `deadline` bounds the git child only.
// `limit` stops the list once it holds that many files (the scan reads only the first 50).
std::vector<std::filesystem::path> rank_history(const std::filesystem::path& root,
                                                Deadline deadline = Deadline::max(),
                                                std::size_t limit = SIZE_MAX);

// rank_history's choice from git's output: the scored paths (history_scores) that pass its
// filters, joined to the root.
std::vector<std::filesystem::path> history_files(const std::filesystem::path& root, std::string_view git_output,
                                                 std::size_t limit = SIZE_MAX);

struct PathScore {
  std::string path;  // as git printed it, trimmed
  double score = 0;
  bool operator==(const PathScore&) const = default;
};
// The output of `git log --name-only --format=format:` (commits separated by a blank line,
// newest first) read into scored paths, sorted best first.
std::vector<PathScore> history_scores(std::string_view git_output);

// The arguments given to git for the history of `root`.
std::vector<std::string> history_arguments(const std::filesystem::path& root);

// Runs git (from the search path) with `arguments` and gives its standard output, or none when
// it cannot be started, fails, or still runs at the deadline (it is then killed). Git runs with
// no input, its errors discarded, no repository search above `repository`, and an environment
// in which the repository's own config cannot make it run programs, page, prompt, fetch or
// take optional locks.
std::optional<std::string> run_git(std::span<const std::string> arguments, const std::filesystem::path& repository,
                                   Deadline deadline);

// The folder listing fallback: from the root, depth first (the root's own files, then the
// sub-folder that sorts last), three levels deep, the first 50 source files. Links are
// followed only while they stay inside the root.
std::vector<std::filesystem::path> hotspots_from_listing(const std::filesystem::path& root);

// Whether the path's extension is one of the 41 source extensions (lower-cased) and its file
// name neither begins with ".env" nor ends with ".min.js" (lower-cased).
bool is_source_file(const std::filesystem::path& path);

// The 16 folder names no scan enters, compared after full lower-casing.
bool is_skipped_dir(std::string_view name);

// ---- reading files -------------------------------------------------------------------------

// Whether `inner` lies in `outer`, component by component (both canonical).
bool is_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

// The whole file as UTF-8 text, when it is a regular file of at most `max_bytes` (a FIFO or a
// device never blocks: it is opened without waiting and refused). None otherwise.
std::optional<std::string> read_text_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// Lines split at LF, a CR before the LF removed, no line after a final LF.
std::vector<std::string_view> split_lines(std::string_view text);

// The identifiers of a file's text in the order met, duplicates included: maximal runs of
// ASCII letters, digits and underscores starting with a letter or underscore, outside
// comments (#, //, /* */) and string literals (', ", `, and triple-quoted strings that may
// span lines). Slices of `text`.
std::vector<std::string_view> lex_identifiers(std::string_view text);

// ---- tallies and ranking -------------------------------------------------------------------

// Adds the n-grams of every word of the identifier, found in file `file_index`.
void tally_identifier(Tallies& tallies, std::string_view identifier, std::uint32_t file_index);

// The accepted n-grams that occur in at least min(max(n, 1), 3) files, thinned of those that
// mostly occur inside a longer kept one, ordered by files, cut to 120 terms. Independent of
// the map's order.
std::vector<project::ProjectTerm> rank_tallies(const Tallies& tallies, std::size_t chosen_files);

// The written form when the n-gram is accepted as a term.
std::optional<std::string> accept_tally(std::string_view key, const Tally& tally, const Tallies& tallies);

// The form written most often; ties go to a form with internal structure, then byte order.
std::string canonical_form(const Tally& tally);

}  // namespace sayo::deep_scan
