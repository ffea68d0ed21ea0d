// The HTTP transport on libcurl: one connection pool shared by every copy of a client,
// requests with extra headers, raw or multipart bodies, time-outs and cancellation.
//
// A pool is shared through std::shared_ptr; send() may be called from any number of threads
// at once. Each request borrows an idle connection slot (its own curl multi and easy handle,
// so a live connection is reused by the next request to the same host); DNS results and TLS
// sessions are shared between slots. A POST or PATCH always opens a connection of its own, so
// it is sent at most once per send(): libcurl resends a request by itself only on a reused one. Only http and https are spoken, redirects are never
// followed, and a request that carries a secret goes only over https or to a loopback host.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/version.hpp"
#include "runtime/cancel.hpp"

namespace sayo::api {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The first value of a header, names compared without regard to ASCII case.
std::optional<std::string> find_header(const Headers& headers, std::string_view name);

struct HttpOptions {
  // The whole exchange, from connecting to the end of the response body.
  std::chrono::milliseconds request_timeout{std::chrono::seconds(120)};
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(15)};
  std::string user_agent{kUserAgent};
};

enum class Method : std::uint8_t { get, post, put, patch, del };
std::string_view method_name(Method method);

struct MultipartPart {
  std::string name;
  std::string data;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
};

struct HttpRequest {
  Method method = Method::get;
  std::string url;
  Headers headers;                      // sent as given, an empty value as an empty header
  std::optional<std::string> body;      // its Content-Type belongs in `headers`
  std::vector<MultipartPart> multipart;  // non-empty: a multipart/form-data body
  // Holds a bearer token, password or sign-in code: refused before anything is sent unless
  // the URL is https, or http to a loopback host.
  bool carries_secret = false;
};

struct HttpResponse {
  long status = 0;
  Headers headers;  // of the final response, in arrival order
  std::string body;  // raw bytes; empty when body_error is set
  // The transport's text when the status and headers arrived but the body did not arrive
  // whole (time-out, connection cut short).
  std::optional<std::string> body_error;

  std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
};

// The text of a failure before any response arrived. Cancellation gives kCancelledText.
inline constexpr std::string_view kCancelledText = "request cancelled";

class HttpPool {
 public:
  // Fails with curl's text when the library or the shared handle cannot be initialised.
  static std::expected<std::shared_ptr<HttpPool>, std::string> create(HttpOptions options = {});

  ~HttpPool();
  HttpPool(const HttpPool&) = delete;
  HttpPool& operator=(const HttpPool&) = delete;

  // Sends one request and reads the whole reply. The error is one line naming the URL.
  // A cancellation token, when given, aborts the transfer as soon as it is cancelled.
  std::expected<HttpResponse, std::string> send(const HttpRequest& request,
                                                const rt::CancellationToken* cancel = nullptr) const;

  const HttpOptions& options() const { return options_; }

  struct Impl;

 private:
  explicit HttpPool(HttpOptions options);
  HttpOptions options_;
  std::unique_ptr<Impl> impl_;
};

// Whether a URL may carry a secret: https, or http to localhost / 127.0.0.0/8 / [::1].
// nullopt when it may; otherwise the reason.
std::optional<std::string> refuse_secret_over(std::string_view url);

}  // namespace sayo::api
