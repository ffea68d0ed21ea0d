// The user dictionary records and their JSON forms (Term, TermsMeta, TermsResponse, TermsCache,
// TermPatch, TermsView), the terms cache file terms.json (where it lies, loading, the atomic
// save) and the clock that stamps it. Plain values and free functions; any thread. Loads and
// saves take no lock of their own: the atomic save makes a completed save appear whole.
//
// Readers skip keys they do not know (repeated or not, at any depth), refuse a repeated key that
// the record lists and a value of the wrong type, and accept null only for the fields called
// optional below. Writers put keys in declaration order.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/strict.hpp"

namespace sayo::terms {

inline constexpr std::string_view kLogTarget = "sayo_desktop_lib::terms";

// "user": the source of a term that names none.
std::string default_source();

// Whole seconds since the Unix epoch from the wall clock; 0 for a clock set before the epoch.
std::uint64_t now_secs();

// One entry of the user dictionary. All five keys are always written (an absent id as null).
struct Term {
  std::optional<std::string> id;  // the service's identifier; a number in its place fails
  std::string written_form;       // required
  std::vector<std::string> spoken_forms;
  bool enabled = true;
  std::string source = default_source();
  bool operator==(const Term&) const = default;
};

// The `meta` object of a GET /api/terms reply.
struct TermsMeta {
  std::uint64_t limit = 500;
  bool operator==(const TermsMeta&) const = default;
};

// The body of a successful GET /api/terms: `meta` may be absent but not null.
struct TermsResponse {
  std::vector<Term> data;
  std::optional<TermsMeta> meta;
  // The limit the cache records: meta's, or 0 without meta.
  std::uint64_t limit() const { return meta ? meta->limit : 0; }
};

// terms.json. A missing or unreadable file reads as the empty cache (no etag, no terms,
// limit 0, no fetched_at).
struct TermsCache {
  std::optional<std::string> etag;  // sent back as If-None-Match
  std::vector<Term> terms;
  std::uint64_t limit = 0;
  std::optional<std::uint64_t> fetched_at;
  bool operator==(const TermsCache&) const = default;

  // Never fails: a missing or non-UTF-8 file gives the empty cache silently; a file that does
  // not read as one TermsCache gives it with the WARN "terms cache corrupt, starting empty"
  // (err, path) and is left as it is.
  static TermsCache load_from(const std::filesystem::path& path);

  // The atomic JSON save (parent folders created, terms.json.tmp written and synced, renamed
  // over terms.json). A failure is only logged, as WARN "terms cache save failed" with err and
  // the path of terms.json; the caller is told nothing. Saves in this process never share the
  // temporary file, so overlapping saves leave one whole file.
  void save_to(const std::filesystem::path& path) const;
};

// A partial edit of one term. Reading: an absent key and null both leave the field unchanged.
// Writing: only the given fields, in this order; none gives {}.
struct TermPatch {
  std::optional<std::string> written_form;
  std::optional<std::vector<std::string>> spoken_forms;
  std::optional<bool> enabled;
  bool operator==(const TermPatch&) const = default;
};

// What the read and edit commands answer.
struct TermsView {
  std::vector<Term> terms;
  std::uint64_t count = 0;                 // entries in terms, on or off
  std::uint64_t limit = 500;               // the cache's limit, 0 shown as 500
  std::optional<std::uint64_t> fetched_at;
  std::optional<std::string> error;        // a failed refresh's text beside the cached copy

  static TermsView from_cache(const TermsCache& cache, std::optional<std::string> error = std::nullopt);
};

// ---- where the cache lives ----

// terms.json in the folder of `settings_file`.
std::filesystem::path terms_cache_path_beside(const std::filesystem::path& settings_file);
// terms.json beside this process's settings.json.
std::filesystem::path terms_cache_path();

// ---- JSON ----

// Readers for the service client's status mapping (found by argument-dependent lookup).
std::expected<Term, std::string> read_record(const json::Json& value, std::type_identity<Term>);
std::expected<TermsMeta, std::string> read_record(const json::Json& value, std::type_identity<TermsMeta>);
std::expected<TermsResponse, std::string> read_record(const json::Json& value, std::type_identity<TermsResponse>);
std::expected<TermsCache, std::string> read_record(const json::Json& value, std::type_identity<TermsCache>);
std::expected<TermPatch, std::string> read_record(const json::Json& value, std::type_identity<TermPatch>);

// The whole text of terms.json: one object, only blanks around it.
std::expected<TermsCache, std::string> read_terms_cache(std::string_view text);

json::OrderedJson to_json(const Term& term);
json::OrderedJson to_json(const TermsCache& cache);
json::OrderedJson to_json(const TermPatch& patch);
json::OrderedJson to_json(const TermsView& view);

}  // namespace sayo::terms

// The service's replies are parsed so that only the listed keys may not repeat.
namespace sayo::json {
template <>
inline constexpr RepeatedKeys kRepeatedKeys<terms::Term> = RepeatedKeys::mark;
template <>
inline constexpr RepeatedKeys kRepeatedKeys<terms::TermsResponse> = RepeatedKeys::mark;
template <>
inline constexpr RepeatedKeys kRepeatedKeys<terms::TermsCache> = RepeatedKeys::mark;
}  // namespace sayo::json
