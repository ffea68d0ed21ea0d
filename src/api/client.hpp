// SayoApiClient: the dictation service's base address, the optional bearer token and one
// shared connection pool. A plain value: copies share the pool and may send at once from any
// thread. The shared instance lives in ApiCell behind a mutex that holders lock only to copy,
// replace or re-token the client (the account fetches of a sign-in and of refresh_account are
// the only sends under the lock).
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/error.hpp"
#include "api/http.hpp"
#include "api/records.hpp"
#include "json/strict.hpp"
#include "runtime/cancel.hpp"

namespace sayo::api {

// One request to the service. Every request sends Accept "application/json" and the user
// agent; `bearer` adds the Authorization header (no token: Unauthorized, nothing sent);
// a JSON body is written compactly, with its keys in ascending byte order (`body`) or in the
// record's own order (`ordered_body`).
struct ApiRequest {
  Method method = Method::get;
  std::string path;  // begins with "/", joined by SayoApiClient::url
  bool bearer = false;
  // The body holds a password or sign-in code: like a bearer token, only over https or to
  // a loopback host.
  bool secret_body = false;
  Headers headers;  // extra headers (X-Session-Id, If-None-Match, ...)
  std::optional<json::Json> json;
  std::optional<json::OrderedJson> ordered_json;
  std::vector<MultipartPart> multipart;

  static ApiRequest get(std::string path) { return {Method::get, std::move(path)}; }
  static ApiRequest post(std::string path) { return {Method::post, std::move(path)}; }
  static ApiRequest patch(std::string path) { return {Method::patch, std::move(path)}; }
  static ApiRequest del(std::string path) { return {Method::del, std::move(path)}; }

  ApiRequest& with_bearer() & { bearer = true; return *this; }
  ApiRequest&& with_bearer() && { bearer = true; return std::move(*this); }
  ApiRequest& with_secret_body() & { secret_body = true; return *this; }
  ApiRequest&& with_secret_body() && { secret_body = true; return std::move(*this); }
  ApiRequest& header(std::string name, std::string value) & {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  ApiRequest&& header(std::string name, std::string value) && {
    headers.emplace_back(std::move(name), std::move(value));
    return std::move(*this);
  }
  ApiRequest& body(json::Json value) & { json = std::move(value); return *this; }
  ApiRequest&& body(json::Json value) && { json = std::move(value); return std::move(*this); }
  ApiRequest&& ordered_body(json::OrderedJson value) && {
    ordered_json = std::move(value);
    return std::move(*this);
  }
  ApiRequest& part(MultipartPart p) & { multipart.push_back(std::move(p)); return *this; }
  ApiRequest&& part(MultipartPart p) && { multipart.push_back(std::move(p)); return std::move(*this); }
};

struct SayoApiClient {
  std::string base_url;              // as given; neither validated nor normalised
  std::optional<std::string> token;  // set and cleared by plain assignment
  std::shared_ptr<HttpPool> client;  // shared by every copy

  // A client without a token on a new pool (120 s request, 15 s connect time-out). A pool
  // that cannot be built is a fatal failure.
  static SayoApiClient create(std::string base_url);
  static SayoApiClient create(std::string base_url, HttpOptions options);

  // base_url without its trailing "/"s, then the path unchanged.
  std::string url(std::string_view path) const;

  // Builds and sends one request; Network on a transport failure. The reply is not mapped.
  std::expected<HttpResponse, ApiError> send(ApiRequest request,
                                             const rt::CancellationToken* cancel = nullptr) const;

  // send() and then the status mapping with T as the success type.
  template <typename T>
  std::expected<T, ApiError> call(ApiRequest request, const rt::CancellationToken* cancel = nullptr,
                                  BodyPrivacy privacy = kSecretReply<T> ? BodyPrivacy::secret
                                                                        : BodyPrivacy::loggable) const {
    auto response = send(std::move(request), cancel);
    if (!response) return std::unexpected(std::move(response.error()));
    return handle_response<T>(*response, privacy);
  }

  // GET /api/me with the bearer token; Unauthorized at once without a token.
  std::expected<Account, ApiError> me(const rt::CancellationToken* cancel = nullptr) const;
  // POST /api/auth/desktop/logout with the bearer token, no body; any JSON value is success.
  std::expected<json::Json, ApiError> logout() const;
};

// The shared client cell (AppData::api, Deps::api): lock only to copy, replace or re-token,
// except across the account fetch of a sign-in and of refresh_account.
struct ApiCell {
  std::mutex mutex;
  SayoApiClient client;

  explicit ApiCell(SayoApiClient c) : client(std::move(c)) {}
  SayoApiClient copy() {
    std::lock_guard lock(mutex);
    return client;
  }
  void set_token(std::optional<std::string> token) {
    std::lock_guard lock(mutex);
    client.token = std::move(token);
  }
};
using SharedApi = std::shared_ptr<ApiCell>;

}  // namespace sayo::api
