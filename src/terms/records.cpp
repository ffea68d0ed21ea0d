/*
 * Turns dictionary records into JSON and back, and keeps the cache file. Readers build each record
 * from its checked fields and pass the first error up, so one bad term fails the whole list or
 * file around it. Loading goes from bytes to a UTF-8 check to the strict parse to the record, and
 * any failure ends in an empty cache. Saving runs the writers in the other direction and hands the
 * text to the atomic save.
 */
#include "terms/records.hpp"

#include <chrono>

#include "log/log.hpp"
#include "paths/paths.hpp"
#include "settings/atomic_save.hpp"

namespace sayo::terms {
namespace {

namespace fs = std::filesystem;
using json::Fields;
using json::Json;
using json::OrderedJson;

// An absent key means an empty list, but a key that is present must hold an array, so null is an
// error.
template <typename T>
std::expected<std::vector<T>, std::string> list_of(const Fields& f, std::string_view key) {
  if (!f.has(key)) return std::vector<T>{};
  SAYO_TRY(items, f.required<Json>(key));
  if (!items.is_array()) return std::unexpected(json::invalid_type(items, "a sequence"));
  std::vector<T> out;
  out.reserve(items.size());
  for (const auto& item : items) {
    // The empty type_identity value picks the read_record overload for T, since overloads cannot
    // differ by return type alone.
    SAYO_TRY(record, read_record(item, std::type_identity<T>{}));
    out.push_back(std::move(record));
  }
  return out;
}

OrderedJson terms_json(const std::vector<Term>& terms) {
  OrderedJson list = OrderedJson::array();
  for (const auto& term : terms) list.push_back(to_json(term));
  return list;
}

// Nullopt means the file could not be read. An empty file gives an empty string instead, so
// load_from goes on to parse it.
std::optional<std::string> read_whole_file(const fs::path& path) {
  std::error_code ec;
  // On Linux fopen can open a directory for reading and only the read fails, so directories are
  // turned away first. With the error_code overload a missing path does not throw; it falls
  // through to fopen, which fails.
  if (fs::is_directory(path, ec)) return std::nullopt;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return std::nullopt;
  std::string text;
  char buf[16384];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) text.append(buf, n);
  // fread returns 0 both at the end and on an error, so ferror tells them apart, and it has to be
  // asked before fclose. Text read before an error is discarded, not returned as if whole.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return std::nullopt;
  return text;
}

}  // namespace

std::string default_source() { return "user"; }

std::uint64_t now_secs() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // Tested before the cast to unsigned, where one second before the epoch would wrap to
  // 18446744073709551615. Later times are cut to whole seconds: 1.9 s gives 1.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// ---- readers ----

std::expected<Term, std::string> read_record(const Json& v, std::type_identity<Term>) {
  SAYO_TRY(f, Fields::of(v, "struct Term"));
  SAYO_TRY(id, f.optional<std::string>("id"));
  SAYO_TRY(written, f.required<std::string>("written_form"));
  SAYO_TRY(spoken, f.or_default<std::vector<std::string>>("spoken_forms", {}));
  SAYO_TRY(enabled, f.or_default<bool>("enabled", true));
  SAYO_TRY(source, f.or_default<std::string>("source", default_source()));
  return Term{std::move(id), std::move(written), std::move(spoken), enabled, std::move(source)};
}

std::expected<TermsMeta, std::string> read_record(const Json& v, std::type_identity<TermsMeta>) {
  SAYO_TRY(f, Fields::of(v, "struct TermsMeta"));
  // A meta object without a limit gives 500, whereas a reply without meta makes
  // TermsResponse::limit() return 0.
  SAYO_TRY(limit, f.or_default<std::uint64_t>("limit", 500));
  return TermsMeta{limit};
}

std::expected<TermsResponse, std::string> read_record(const Json& v, std::type_identity<TermsResponse>) {
  SAYO_TRY(f, Fields::of(v, "struct TermsResponse"));
  SAYO_TRY(data, list_of<Term>(f, "data"));
  TermsResponse out{std::move(data), std::nullopt};
  if (f.has("meta")) {
    // Present means an object: null is no meta object.
    SAYO_TRY(meta_value, f.required<Json>("meta"));
    SAYO_TRY(meta, read_record(meta_value, std::type_identity<TermsMeta>{}));
    out.meta = meta;
  }
  return out;
}

std::expected<TermsCache, std::string> read_record(const Json& v, std::type_identity<TermsCache>) {
  SAYO_TRY(f, Fields::of(v, "struct TermsCache"));
  SAYO_TRY(etag, f.optional<std::string>("etag"));
  SAYO_TRY(terms, list_of<Term>(f, "terms"));
  // Here 0 stands for a limit not known; TermsView::from_cache turns it into 500 for display, and
  // the file keeps the 0.
  SAYO_TRY(limit, f.or_default<std::uint64_t>("limit", 0));
  SAYO_TRY(fetched_at, f.optional<std::uint64_t>("fetched_at"));
  return TermsCache{std::move(etag), std::move(terms), limit, fetched_at};
}

std::expected<TermPatch, std::string> read_record(const Json& v, std::type_identity<TermPatch>) {
  SAYO_TRY(f, Fields::of(v, "struct TermPatch"));
  SAYO_TRY(written, f.optional<std::string>("written_form"));
  SAYO_TRY(spoken, f.optional<std::vector<std::string>>("spoken_forms"));
  SAYO_TRY(enabled, f.optional<bool>("enabled"));
  return TermPatch{std::move(written), std::move(spoken), enabled};
}

std::expected<TermsCache, std::string> read_terms_cache(std::string_view text) {
  SAYO_TRY(value, json::parse_strict(text, json::kRepeatedKeys<TermsCache>));
  return read_record(value, std::type_identity<TermsCache>{});
}

// ---- writers ----

OrderedJson to_json(const Term& term) {
  OrderedJson o = OrderedJson::object();
  o["id"] = json::or_null(term.id);
  o["written_form"] = term.written_form;
  o["spoken_forms"] = term.spoken_forms;
  o["enabled"] = term.enabled;
  o["source"] = term.source;
  return o;
}

OrderedJson to_json(const TermsCache& cache) {
  OrderedJson o = OrderedJson::object();
  o["etag"] = json::or_null(cache.etag);
  o["terms"] = terms_json(cache.terms);
  o["limit"] = cache.limit;
  o["fetched_at"] = json::or_null(cache.fetched_at);
  return o;
}

// The tests ask whether a field is given, not what it holds: enabled = false is written as false,
// and an empty spoken_forms as [], which differs from leaving the key out.
OrderedJson to_json(const TermPatch& patch) {
  OrderedJson o = OrderedJson::object();
  if (patch.written_form) o["written_form"] = *patch.written_form;
  if (patch.spoken_forms) o["spoken_forms"] = *patch.spoken_forms;
  if (patch.enabled) o["enabled"] = *patch.enabled;
  return o;
}

// All five keys are always present; a null error means no refresh failure is being reported.
OrderedJson to_json(const TermsView& view) {
  OrderedJson o = OrderedJson::object();
  o["terms"] = terms_json(view.terms);
  o["count"] = view.count;
  o["limit"] = view.limit;
  o["fetched_at"] = json::or_null(view.fetched_at);
  o["error"] = json::or_null(view.error);
  return o;
}

// ---- the cache file ----

TermsView TermsView::from_cache(const TermsCache& cache, std::optional<std::string> error) {
  return TermsView{cache.terms, cache.terms.size(), cache.limit == 0 ? 500 : cache.limit, cache.fetched_at,
                   std::move(error)};
}

TermsCache TermsCache::load_from(const fs::path& path) {
  auto text = read_whole_file(path);
  // The empty cache carries no etag, so the next refresh asks for the full list, and its save
  // replaces the unusable file.
  if (!text || !json::valid_utf8(*text)) return TermsCache{};
  auto cache = read_terms_cache(*text);
  if (!cache) {
    log::warn(kLogTarget, "terms cache corrupt, starting empty", {{"err", cache.error()}, {"path", path}});
    return TermsCache{};
  }
  return std::move(*cache);
}

void TermsCache::save_to(const fs::path& path) const {
  auto saved = settings::save_json_atomic(path, json::dump_pretty(to_json(*this)));
  if (!saved) log::warn(kLogTarget, "terms cache save failed", {{"err", saved.error().display()}, {"path", path}});
}

// Swaps only the last path component: "/a/settings.json" gives "/a/terms.json". The argument
// itself is left unchanged.
fs::path terms_cache_path_beside(const fs::path& settings_file) {
  fs::path path = settings_file;
  path.replace_filename("terms.json");
  return path;
}

fs::path terms_cache_path() { return terms_cache_path_beside(paths::settings_path()); }

}  // namespace sayo::terms
