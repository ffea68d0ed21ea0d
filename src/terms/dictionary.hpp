// The user dictionary on the service: the client's four terms requests, the refresh that keeps
// terms.json in step (a conditional GET on the stored entity tag), the start-up refresh, and
// the bodies of the IPC commands get_terms, refresh_terms, add_user_term, update_user_term and
// delete_user_term.
//
// Every function takes a copy of the service client (the caller copies it out of the shared
// cell and releases the lock before calling), blocks its thread until the service answers, and
// may run on any thread; get_terms only reads the file and is the main thread's. Refreshes and
// edits are not serialised against each other: each loads terms.json, asks the service and
// saves on its own, and the file ends as the last completed save left it.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/client.hpp"
#include "api/error.hpp"
#include "terms/records.hpp"

namespace sayo::terms {

// ---- the service's terms endpoints ----

struct NotModified {};
struct Fetched {
  std::optional<std::string> etag;  // the reply's ETag when every byte is TAB or 0x20..0x7E
  TermsResponse response;
};
using FetchOutcome = std::variant<NotModified, Fetched>;

// GET /api/terms with If-None-Match when an etag is given. No token: Unauthorized, nothing sent.
std::expected<FetchOutcome, api::ApiError> fetch_terms(const api::SayoApiClient& client,
                                                       const std::optional<std::string>& etag);

// POST /api/terms with {"spoken_forms", "written_form"} as given; success is a 2xx Term.
std::expected<void, api::ApiError> create_term(const api::SayoApiClient& client, const std::string& written_form,
                                               const std::vector<std::string>& spoken_forms);
// PATCH /api/terms/{id} with the patch's given fields; success is a 2xx Term.
std::expected<void, api::ApiError> update_term(const api::SayoApiClient& client, std::string_view id,
                                               const TermPatch& patch);
// DELETE /api/terms/{id}; success is a 2xx with any JSON value.
std::expected<void, api::ApiError> delete_term(const api::SayoApiClient& client, std::string_view id);

// Every byte outside A-Z a-z 0-9 - . _ ~ as %XX, so the text stays one path segment.
std::string encode_path_segment(std::string_view text);

// Whether an id can address a term as one path segment: "", "." and ".." cannot (a URL parser
// may resolve a dot segment even when it is percent-encoded). The error is the text for the user.
std::expected<void, std::string> check_term_id(std::string_view id);

// ---- refresh ----

// Loads the cache, asks the service (conditionally on its etag), and on success or "not
// modified" stamps fetched_at and saves. Any failure writes nothing.
std::expected<TermsCache, api::ApiError> refresh_cache(const api::SayoApiClient& client,
                                                       const std::filesystem::path& path);

struct CachedRefresh {
  TermsCache cache;
  std::optional<std::string> warning;  // the failed refresh's display text
};
// refresh_cache, or on failure the cache loaded anew with the error's display text.
CachedRefresh refresh_or_cached(const api::SayoApiClient& client, const std::filesystem::path& path);

// The start-up refresh: copies the client out of the cell, refreshes, and reports a failure only
// as the DEBUG line "dictionary refresh at start failed" (err). Blocks until done.
void refresh_terms_at_start(const api::SharedApi& api, const std::filesystem::path& path);

// ---- the IPC commands ----

// The text shown for a failed add, update or delete: a validation reply's first message, or
// "The server did not accept that term." without one; any other error's display text.
std::string mutation_message(const api::ApiError& error);

// The cached copy; never contacts the service.
TermsView get_terms(const std::filesystem::path& path);
// A refresh, falling back to the cached copy with the error's text in `error`.
TermsView refresh_terms(const api::SayoApiClient& client, const std::filesystem::path& path);

// One request, then on success the dictionary fetched anew (a failed refresh shows as `error`
// beside the cached copy). A failure answers mutation_message and touches nothing.
// add_user_term trims `written_form` (Unicode White_Space); absent spoken forms are none.
std::expected<TermsView, std::string> add_user_term(const api::SayoApiClient& client, const std::filesystem::path& path,
                                                    std::string_view written_form,
                                                    const std::vector<std::string>& spoken_forms);
std::expected<TermsView, std::string> update_user_term(const api::SayoApiClient& client,
                                                       const std::filesystem::path& path, std::string_view id,
                                                       const TermPatch& patch);
std::expected<TermsView, std::string> delete_user_term(const api::SayoApiClient& client,
                                                       const std::filesystem::path& path, std::string_view id);

}  // namespace sayo::terms
