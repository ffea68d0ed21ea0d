/*
 * Turns an ApiRequest into one HTTP exchange on the shared pool. send() checks for the token,
 * joins the address, gathers the headers and the body and hands them to the pool; me() and
 * logout() reach it through call(), which maps the reply's status afterwards. The methods only
 * read the client, and the pool is its one part shared between copies.
 */
#include "api/client.hpp"

#include "lib/fatal.hpp"

namespace sayo::api {

SayoApiClient SayoApiClient::create(std::string base_url) { return create(std::move(base_url), HttpOptions{}); }

SayoApiClient SayoApiClient::create(std::string base_url, HttpOptions options) {
  auto pool = HttpPool::create(std::move(options));
  if (!pool) fatal("failed to build the HTTP client: " + pool.error());
  return SayoApiClient{std::move(base_url), std::nullopt, std::move(*pool)};
}

std::string SayoApiClient::url(std::string_view path) const {
  std::string_view base = base_url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string out(base);
  out += path;
  return out;
}

std::expected<HttpResponse, ApiError> SayoApiClient::send(ApiRequest request,
                                                          const rt::CancellationToken* cancel) const {
  if (request.bearer && !token) return std::unexpected(ApiError::unauthorized());
  HttpRequest http;
  http.method = request.method;
  http.url = url(request.path);
  http.headers.emplace_back("Accept", "application/json");
  if (request.bearer) http.headers.emplace_back("Authorization", "Bearer " + *token);
  if (request.json || request.ordered_json) {
    http.headers.emplace_back("Content-Type", "application/json");
    // If both bodies are set, `json` wins and `ordered_json` is not sent.
    http.body = request.json ? json::dump_compact(*request.json) : json::dump_compact(*request.ordered_json);
  }
  // Appended after the built-in headers: a repeated name adds a second entry and does not replace
  // the first.
  for (auto& header : request.headers) http.headers.push_back(std::move(header));
  http.multipart = std::move(request.multipart);
  http.carries_secret = request.bearer || request.secret_body;
  auto response = client->send(http, cancel);
  if (!response) return std::unexpected(net_err(response.error()));
  return std::move(*response);
}

std::expected<Account, ApiError> SayoApiClient::me(const rt::CancellationToken* cancel) const {
  if (!token) return std::unexpected(ApiError::unauthorized());
  return call<Account>(ApiRequest::get("/api/me").with_bearer(), cancel);
}

std::expected<json::Json, ApiError> SayoApiClient::logout() const {
  return call<json::Json>(ApiRequest::post("/api/auth/desktop/logout").with_bearer());
}

}  // namespace sayo::api
