/*
 * Keeps a local copy of the service's term list and sends the user's edits to it. An edit never
 * changes terms.json by itself: after_edit sends it, then runs a refresh that reads the whole list
 * back, so the service stays the one source of the stored terms. The refresh loads the file, asks
 * with the stored entity tag, and saves either the new list or just a new time. Errors travel as
 * ApiError up to the command functions, which turn them into text for the user.
 */
#include "terms/dictionary.hpp"

#include <algorithm>

#include "deep_scan/unicode.hpp"
#include "log/log.hpp"

namespace sayo::terms {
namespace {

using api::ApiError;
using api::ApiRequest;

constexpr std::string_view kTermsPath = "/api/terms";

// An entity tag is sent back byte for byte, so only header-safe bytes are kept.
bool usable_etag(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    auto b = static_cast<unsigned char>(ch);
    return b == 0x09 || (b >= 0x20 && b <= 0x7E);
  });
}

// The id is checked before it is encoded, because dots are unreserved and would pass through
// encode_path_segment unchanged. An id "a/b" gives "/api/terms/a%2Fb".
std::expected<std::string, ApiError> term_url_path(std::string_view id) {
  if (auto checked = check_term_id(id); !checked) return std::unexpected(ApiError::client_bug(checked.error()));
  return std::string(kTermsPath) + "/" + encode_path_segment(id);
}

// Sends one edit and reads a successful body as T, which is then dropped: the refresh that
// follows reads the new state back.
template <typename T>
std::expected<void, ApiError> send_edit(const api::SayoApiClient& client, ApiRequest request) {
  // create_term relies on this check. update_term and delete_term also test the token earlier, so
  // that a missing token is reported ahead of an id that cannot be used.
  if (!client.token) return std::unexpected(ApiError::unauthorized());
  auto done = client.call<T>(std::move(request.with_bearer()));
  if (!done) return std::unexpected(std::move(done.error()));
  return {};
}

// The edit command's common end: the failure's text, or the dictionary fetched anew.
std::expected<TermsView, std::string> after_edit(const std::expected<void, ApiError>& sent,
                                                 const api::SayoApiClient& client, const std::filesystem::path& path) {
  if (!sent) return std::unexpected(mutation_message(sent.error()));
  // The edit has already been accepted here, so a failed refresh must not be answered as a failed
  // edit. The view then shows the cached copy, which may still lack the change.
  auto refreshed = refresh_or_cached(client, path);
  return TermsView::from_cache(refreshed.cache, std::move(refreshed.warning));
}

}  // namespace

// ---- the service's terms endpoints ----

std::expected<FetchOutcome, ApiError> fetch_terms(const api::SayoApiClient& client,
                                                  const std::optional<std::string>& etag) {
  if (!client.token) return std::unexpected(ApiError::unauthorized());
  auto request = ApiRequest::get(std::string(kTermsPath)).with_bearer();
  if (etag) request.header("If-None-Match", *etag);
  auto response = client.send(std::move(request));
  if (!response) return std::unexpected(std::move(response.error()));
  // Must come before handle_response: a 304 carries no body that could be read as a TermsResponse.
  if (response->status == 304) return NotModified{};
  std::optional<std::string> new_etag = response->header("ETag");
  // An unusable tag is dropped but the list is kept; with no tag stored, the next refresh is
  // unconditional and fetches everything again.
  if (new_etag && !usable_etag(*new_etag)) new_etag.reset();
  auto body = api::handle_response<TermsResponse>(*response);
  if (!body) return std::unexpected(std::move(body.error()));
  return Fetched{std::move(new_etag), std::move(*body)};
}

std::expected<void, ApiError> create_term(const api::SayoApiClient& client, const std::string& written_form,
                                          const std::vector<std::string>& spoken_forms) {
  json::OrderedJson body = json::OrderedJson::object();
  body["spoken_forms"] = spoken_forms;
  body["written_form"] = written_form;
  return send_edit<Term>(client, ApiRequest::post(std::string(kTermsPath)).ordered_body(std::move(body)));
}

std::expected<void, ApiError> update_term(const api::SayoApiClient& client, std::string_view id,
                                          const TermPatch& patch) {
  if (!client.token) return std::unexpected(ApiError::unauthorized());
  auto path = term_url_path(id);
  if (!path) return std::unexpected(std::move(path.error()));
  // A patch with no field given is still sent, as {}.
  return send_edit<Term>(client, ApiRequest::patch(std::move(*path)).ordered_body(to_json(patch)));
}

std::expected<void, ApiError> delete_term(const api::SayoApiClient& client, std::string_view id) {
  if (!client.token) return std::unexpected(ApiError::unauthorized());
  auto path = term_url_path(id);
  if (!path) return std::unexpected(std::move(path.error()));
  return send_edit<json::Json>(client, ApiRequest::del(std::move(*path)));
}

// Works byte by byte, so a multi-byte character becomes several escapes: "é" in UTF-8 is C3 A9 and
// gives "%C3%A9". The cast to unsigned char matters where char is signed: a negative value would
// index outside kHex.
std::string encode_path_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto b = static_cast<unsigned char>(ch);
    const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                            b == '-' || b == '.' || b == '_' || b == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

// Only the whole id is compared, so "a.b" and "..." pass.
std::expected<void, std::string> check_term_id(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return std::unexpected("invalid term id " + json::debug_quote(id));
  return {};
}

// ---- refresh ----

std::expected<TermsCache, ApiError> refresh_cache(const api::SayoApiClient& client, const std::filesystem::path& path) {
  // The tag sent and the terms kept on a "not modified" answer come from this one load, so they
  // belong together. A missing or corrupt file has no tag, which makes the request unconditional.
  TermsCache cache = TermsCache::load_from(path);
  auto fetched = fetch_terms(client, cache.etag);
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  // Tag, limit and terms are replaced together; a new tag beside old terms would let a later 304
  // confirm the wrong list. On NotModified all three stay as loaded and only fetched_at moves.
  if (auto* fresh = std::get_if<Fetched>(&*fetched)) {
    cache.etag = std::move(fresh->etag);
    cache.limit = fresh->response.limit();
    cache.terms = std::move(fresh->response.data);
  }
  cache.fetched_at = now_secs();
  // A failed save does not reach the caller: the returned cache is still the fresh one, while the
  // file keeps its earlier content.
  cache.save_to(path);
  return cache;
}

CachedRefresh refresh_or_cached(const api::SayoApiClient& client, const std::filesystem::path& path) {
  auto refreshed = refresh_cache(client, path);
  if (refreshed) return {std::move(*refreshed), std::nullopt};
  return {TermsCache::load_from(path), refreshed.error().display()};
}

void refresh_terms_at_start(const api::SharedApi& api, const std::filesystem::path& path) {
  auto refreshed = refresh_cache(api->copy(), path);
  if (!refreshed) log::debug(kLogTarget, "dictionary refresh at start failed", {{"err", refreshed.error().display()}});
}

// ---- the IPC commands ----

std::string mutation_message(const ApiError& error) {
  // Just the first validation message is shown, even when the reply lists several.
  if (error.kind() == api::ApiErrorKind::Validation) {
    if (!error.errors().empty()) return error.errors().front().message;
    return "The server did not accept that term.";
  }
  return error.display();
}

TermsView get_terms(const std::filesystem::path& path) { return TermsView::from_cache(TermsCache::load_from(path)); }

TermsView refresh_terms(const api::SayoApiClient& client, const std::filesystem::path& path) {
  auto refreshed = refresh_or_cached(client, path);
  return TermsView::from_cache(refreshed.cache, std::move(refreshed.warning));
}

std::expected<TermsView, std::string> add_user_term(const api::SayoApiClient& client, const std::filesystem::path& path,
                                                    std::string_view written_form,
                                                    const std::vector<std::string>& spoken_forms) {
  // Only the written form is trimmed; the spoken forms are sent as they came.
  const std::string trimmed(unicode::trim(written_form));
  return after_edit(create_term(client, trimmed, spoken_forms), client, path);
}

std::expected<TermsView, std::string> update_user_term(const api::SayoApiClient& client,
                                                       const std::filesystem::path& path, std::string_view id,
                                                       const TermPatch& patch) {
  // Checked here as well as in term_url_path, so the user gets the plain check text instead of the
  // display text of a ClientBug. It also comes ahead of the token check.
  if (auto checked = check_term_id(id); !checked) return std::unexpected(checked.error());
  return after_edit(update_term(client, id, patch), client, path);
}

std::expected<TermsView, std::string> delete_user_term(const api::SayoApiClient& client,
                                                       const std::filesystem::path& path, std::string_view id) {
  // With an id of ".." this returns at once: neither the delete nor the refresh that follows it is
  // sent.
  if (auto checked = check_term_id(id); !checked) return std::unexpected(checked.error());
  return after_edit(delete_term(client, id), client, path);
}

}  // namespace sayo::terms
