// ApiError, the error of every call to the dictation service, and the status mapping that
// turns a received reply into the expected record or an ApiError. Pure functions of their
// arguments; callable from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/http.hpp"
#include "json/strict.hpp"

namespace sayo::api {

inline constexpr std::string_view kLogTarget = "sayo_desktop_lib::api";

enum class ApiErrorKind : std::uint8_t {
  Unauthorized,
  QuotaExceeded,
  Validation,
  ClientBug,
  ServerError,
  Network,
  Protocol,
};

// "Unauthorized", "QuotaExceeded", ...
std::string_view kind_name(ApiErrorKind kind);

struct ValidationError {
  std::string field;
  std::string message;
  bool operator==(const ValidationError&) const = default;
};

class ApiError {
 public:
  static ApiError unauthorized();
  static ApiError quota_exceeded(std::optional<std::string> reason, std::string message);
  static ApiError validation(std::vector<ValidationError> errors);
  static ApiError client_bug(std::string text);
  static ApiError server_error(std::string text);
  static ApiError network(std::string text);
  static ApiError protocol(std::string text);

  ApiErrorKind kind() const { return kind_; }
  // The carried text: the message of QuotaExceeded, the payload of ClientBug, ServerError,
  // Network and Protocol; empty for Unauthorized and Validation.
  const std::string& text() const { return text_; }
  const std::optional<std::string>& reason() const { return reason_; }  // QuotaExceeded only
  const std::vector<ValidationError>& errors() const { return errors_; }  // Validation only

  // The text shown to the user and returned by IPC commands.
  std::string display() const;
  // The variant's name and payload, for log fields: QuotaExceeded { reason: Some("x"),
  // message: "y" }, Validation([("email", "invalid")]), Network("...").
  std::string debug() const;

  bool operator==(const ApiError&) const = default;

 private:
  explicit ApiError(ApiErrorKind kind) : kind_(kind) {}
  ApiErrorKind kind_;
  std::string text_;
  std::optional<std::string> reason_;
  std::vector<ValidationError> errors_;
};

// A transport failure (no reply at all) as ApiError::Network; nothing is logged.
ApiError net_err(std::string_view transport_text);

// "503 Service Unavailable"; "599 <unknown status code>" for a code without a standard phrase.
std::string status_line(long status);
// The standard reason phrase, or nullopt.
std::optional<std::string_view> reason_phrase(long status);

// At most 500 bytes, cut back to a character boundary, then "…".
std::string truncate_for_log(std::string_view text);
// "message" if it is a string, else "error" if that is a string; nullopt otherwise.
std::optional<std::string> extract_error_message(std::string_view body);
// "reason" if it is a string.
std::optional<std::string> extract_reason(std::string_view body);
// The string elements of each array member of "errors", members in ascending byte order.
std::vector<ValidationError> extract_validation_errors(std::string_view body);

using json::debug_quote;

// Whether a successful body may be written to the log and into error texts. Replies that
// carry the bearer token or what the user said are secret (an error text gives only their
// length); specialise kSecretReply for such records.
enum class BodyPrivacy : std::uint8_t { loggable, secret };
template <typename T>
inline constexpr bool kSecretReply = false;

// Reading a successful body as T. A record type provides, in its own namespace,
//   std::expected<T, std::string> read_record(const json::Json&, std::type_identity<T>);
// json::Json itself means "any JSON value". The text is parsed with json::kRepeatedKeys<T>.
template <typename T>
std::expected<T, std::string> decode_body(std::string_view text);

namespace detail {
// The ApiError of a status outside 200..299, or nullopt for 2xx.
std::optional<ApiError> map_status(long status, const std::string& body);
// Logs "decode response failed" with the body's length and the reader's text without what it
// quotes, and builds the Protocol error.
ApiError decode_failure(std::string_view reader_error, const std::string& body, BodyPrivacy privacy);
// Parses any JSON value (a repeated key keeps its last value, as for a generic map); nesting
// deeper than json::kMaxDepth is refused.
std::expected<json::Json, std::string> parse_any(std::string_view text);
// Removes quoted input fragments from a reader error, for replies that hold secrets.
std::string scrub_reader_error(std::string_view error);
}  // namespace detail

template <typename T>
std::expected<T, std::string> decode_body(std::string_view text) {
  if constexpr (std::is_same_v<T, json::Json>) {
    return detail::parse_any(text);
  } else {
    auto value = json::parse_strict(text, json::kRepeatedKeys<T>);
    if (!value) return std::unexpected(std::move(value.error()));
    return read_record(*value, std::type_identity<T>{});
  }
}

// The status mapping: the body as lossy UTF-8 (empty when it could not be read whole);
// 2xx decodes T; 401, 402, 413, 422, 5xx and every other status map to their ApiError.
template <typename T>
std::expected<T, ApiError> handle_response(const HttpResponse& response,
                                            BodyPrivacy privacy = kSecretReply<T> ? BodyPrivacy::secret
                                                                                 : BodyPrivacy::loggable) {
  const std::string body = response.body_error ? std::string() : json::lossy_utf8(response.body);
  if (auto error = detail::map_status(response.status, body)) return std::unexpected(std::move(*error));
  auto decoded = decode_body<T>(body);
  if (!decoded) return std::unexpected(detail::decode_failure(decoded.error(), body, privacy));
  return std::move(*decoded);
}

}  // namespace sayo::api
