/*
 * Builds ApiError values from transport failures and service replies, and words them for users and
 * logs. map_status picks the error kind from a reply's status and has the extract_ functions read
 * the body for a reason, a message or field errors. Those readers are lenient: a body that is no
 * JSON object, or a member of the wrong type, counts as absent. A reply whose body cannot be read
 * as its record goes to decode_failure instead, which logs it and returns a Protocol error. The
 * functions share no state.
 */
#include "api/error.hpp"

#include <cstdio>

#include "log/log.hpp"

namespace sayo::api {

std::string_view kind_name(ApiErrorKind kind) {
  switch (kind) {
    case ApiErrorKind::Unauthorized: return "Unauthorized";
    case ApiErrorKind::QuotaExceeded: return "QuotaExceeded";
    case ApiErrorKind::Validation: return "Validation";
    case ApiErrorKind::ClientBug: return "ClientBug";
    case ApiErrorKind::ServerError: return "ServerError";
    case ApiErrorKind::Network: return "Network";
    case ApiErrorKind::Protocol: return "Protocol";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new kind is not handled.
  return "Unknown";
}

ApiError ApiError::unauthorized() { return ApiError(ApiErrorKind::Unauthorized); }

ApiError ApiError::quota_exceeded(std::optional<std::string> reason, std::string message) {
  ApiError e(ApiErrorKind::QuotaExceeded);
  e.reason_ = std::move(reason);
  e.text_ = std::move(message);
  return e;
}

ApiError ApiError::validation(std::vector<ValidationError> errors) {
  ApiError e(ApiErrorKind::Validation);
  e.errors_ = std::move(errors);
  return e;
}

// Defines the factory of a kind whose whole payload is one text.
#define SAYO_TEXT_VARIANT(fn, kind)    \
  ApiError ApiError::fn(std::string text) { \
    ApiError e(ApiErrorKind::kind);    \
    e.text_ = std::move(text);         \
    return e;                          \
  }
SAYO_TEXT_VARIANT(client_bug, ClientBug)
SAYO_TEXT_VARIANT(server_error, ServerError)
SAYO_TEXT_VARIANT(network, Network)
SAYO_TEXT_VARIANT(protocol, Protocol)
#undef SAYO_TEXT_VARIANT

std::string ApiError::display() const {
  // Leaves out the quota reason and the field errors; only debug() writes those. The quota text
  // stands without a prefix.
  switch (kind_) {
    case ApiErrorKind::Unauthorized: return "unauthorized \u2014 please sign in again";
    case ApiErrorKind::QuotaExceeded: return text_;
    case ApiErrorKind::Validation: return "validation failed";
    case ApiErrorKind::ClientBug: return "client error: " + text_;
    case ApiErrorKind::ServerError: return "server error: " + text_;
    case ApiErrorKind::Network: return "network error: " + text_;
    case ApiErrorKind::Protocol: return "protocol error: " + text_;
  }
  return text_;
}

std::string ApiError::debug() const {
  std::string out(kind_name(kind_));
  switch (kind_) {
    case ApiErrorKind::Unauthorized: break;
    case ApiErrorKind::QuotaExceeded:
      out += " { reason: ";
      out += reason_ ? "Some(" + debug_quote(*reason_) + ")" : std::string("None");
      out += ", message: " + debug_quote(text_) + " }";
      break;
    case ApiErrorKind::Validation: {
      out += "([";
      // Pairs are joined by ", " in the order they are stored, and an empty list gives
      // "Validation([])".
      for (std::size_t i = 0; i < errors_.size(); ++i) {
        if (i) out += ", ";
        out += "(" + debug_quote(errors_[i].field) + ", " + debug_quote(errors_[i].message) + ")";
      }
      out += "])";
      break;
    }
    // The kinds that carry only a text: ClientBug, ServerError, Network and Protocol.
    default: out += "(" + debug_quote(text_) + ")";
  }
  return out;
}

ApiError net_err(std::string_view transport_text) { return ApiError::network(std::string(transport_text)); }

// The views point at string literals, so they stay valid for good. A code not listed, such as 599,
// gives nullopt.
std::optional<std::string_view> reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return std::nullopt;
  }
}

std::string status_line(long status) {
  char code[16];
  // Pads to three digits, so status 0 reads "000 <unknown status code>", while 503 reads "503
  // Service Unavailable".
  std::snprintf(code, sizeof code, "%03ld", status);
  auto phrase = reason_phrase(status);
  return std::string(code) + " " + std::string(phrase ? *phrase : "<unknown status code>");
}

std::string truncate_for_log(std::string_view text) {
  constexpr std::size_t kMax = 500;
  if (text.size() <= kMax) return std::string(text);
  // text[n] is the first byte to be dropped. If it continues a UTF-8 character, the cut moves back
  // to that character's first byte, so no character is split. With a three-byte character at bytes
  // 499 to 501, n goes from 500 to 499 and the whole character is left out. The limit counts
  // bytes, and the ellipsis comes on top of it.
  std::size_t n = kMax;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return std::string(text.substr(0, n)) + "\u2026";
}

namespace {
std::optional<json::Json> parse_object(std::string_view body) {
  auto value = detail::parse_any(body);
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(*value);
}
std::optional<std::string> string_member(const json::Json& object, const char* key) {
  auto it = object.find(key);
  // A null or a number is treated like a missing member, which lets the caller fall back to
  // another key or a default.
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}
}  // namespace

std::optional<std::string> extract_error_message(std::string_view body) {
  auto object = parse_object(body);
  if (!object) return std::nullopt;
  // "error" is tried only when "message" is missing or not a string: {"message": null, "error":
  // "x"} gives "x", but an empty "message" is returned as it is.
  if (auto message = string_member(*object, "message")) return message;
  return string_member(*object, "error");
}

std::optional<std::string> extract_reason(std::string_view body) {
  auto object = parse_object(body);
  if (!object) return std::nullopt;
  return string_member(*object, "reason");
}

// Flattens {"errors": {"email": ["taken", "too long"]}} into two entries that both name "email". A
// field whose value is not an array is skipped, as is a message that is not a string, so the
// result may be empty although the reply was a validation failure.
std::vector<ValidationError> extract_validation_errors(std::string_view body) {
  std::vector<ValidationError> out;
  auto object = parse_object(body);
  if (!object) return out;
  auto errors = object->find("errors");
  if (errors == object->end() || !errors->is_object()) return out;
  // json::Json keeps object members in ascending byte order of their names.
  for (const auto& [field, messages] : errors->items()) {
    if (!messages.is_array()) continue;
    for (const auto& message : messages)
      if (message.is_string()) out.push_back({field, message.get<std::string>()});
  }
  return out;
}


namespace detail {

// nullopt means success, and the caller goes on to decode the body. Statuses without a rule of
// their own, 3xx included, end as ClientBug: a 304 gives "unexpected status 304 Not Modified: "
// and the body.
std::optional<ApiError> map_status(long status, const std::string& body) {
  if (status >= 200 && status <= 299) return std::nullopt;
  switch (status) {
    case 401: return ApiError::unauthorized();
    case 402:
      return ApiError::quota_exceeded(extract_reason(body),
                                      extract_error_message(body).value_or("You've hit your plan limit."));
    case 413: return ApiError::client_bug("413 payload too large: " + body);
    case 422: return ApiError::validation(extract_validation_errors(body));
    default: break;
  }
  // Tested after the switch, so this range takes 500 to 599 whole, known phrase or not; 600 and
  // above fall through to ClientBug.
  if (status >= 500 && status <= 599) return ApiError::server_error(status_line(status) + ": " + body);
  return ApiError::client_bug("unexpected status " + status_line(status) + ": " + body);
}

// The returned error and the log line differ on purpose. The error keeps the reader's full text
// and up to 500 bytes of a loggable body, while the log line is scrubbed whatever the privacy.
ApiError decode_failure(std::string_view reader_error, const std::string& body, BodyPrivacy privacy) {
  const bool secret = privacy == BodyPrivacy::secret;
  const std::string error = secret ? scrub_reader_error(reader_error) : std::string(reader_error);
  // A secret body is told by its length alone.
  const std::string shown = secret ? std::to_string(body.size()) + " bytes" : truncate_for_log(body);
  // The body may be a transcript, and the reader's own text may quote it: the log gets the
  // body's length and the reader's text with its quotes taken out, never the user's words.
  log::error(kLogTarget, "decode response failed", {{"e", scrub_reader_error(reader_error)}, {"length", body.size()}});
  return ApiError::protocol("decode response: " + error + " \u2014 body: " + shown);
}

std::expected<json::Json, std::string> parse_any(std::string_view text) {
  // Refused as deep as the strict reader refuses: a reply nested deeper would overflow the
  // stack when a record is read from it.
  struct TooDeep {};
  const auto limit_depth = [](int depth, json::Json::parse_event_t event, json::Json&) {
    // The parser passes the number of containers already open, 0 for the outermost, so kMaxDepth
    // nested levels are accepted and the next one is refused.
    const bool opens = event == json::Json::parse_event_t::object_start || event == json::Json::parse_event_t::array_start;
    // Throwing stops the parse at once. Returning false would only discard this value and let the
    // parse succeed with a part missing.
    if (opens && depth >= json::kMaxDepth) throw TooDeep{};
    return true;
  };
  try {
    // The whole text must be one JSON value: an empty body, or anything but white space after the
    // value, is an error.
    return json::Json::parse(text.begin(), text.end(), limit_depth);
  } catch (const TooDeep&) {
    return std::unexpected(std::string("recursion limit exceeded"));
  } catch (const json::Json::exception& e) {
    return std::unexpected(json::exception_text(e));
  }
}

// Parser texts quote the input they stopped at ("; last read: '...'", up to the last quote on
// the line) and type errors quote string values ("string \"...\"", with \" and \\ escaped); a
// reply that holds a token must show neither. Scanned by hand: std::regex recurses once per
// character and overflows the stack on a long token.
std::string scrub_reader_error(std::string_view error) {
  constexpr std::string_view kLastRead = "; last read: '";
  // The first pass cuts out the "last read" fragments, the second blanks the quoted strings. The
  // order matters: a fragment may hold a lone double quote, which the second pass would pair with
  // the wrong partner.
  std::string cut;
  cut.reserve(error.size());
  for (std::size_t i = 0; i < error.size();) {
    if (error.substr(i).starts_with(kLastRead)) {
      const std::size_t line_end = std::min(error.find_first_of("\r\n", i), error.size());
      // Takes the last quote on the line, because the quoted input may itself hold apostrophes.
      const std::size_t close = error.substr(0, line_end).rfind('\'');
      // The marker is 14 characters long and ends with the opening quote, at i + 13. Without a
      // closing quote rfind lands on that one, the test fails and nothing is cut.
      if (close != std::string_view::npos && close >= i + kLastRead.size()) {
        i = close + 1;
        continue;
      }
    }
    cut += error[i++];
  }

  std::string out;
  out.reserve(cut.size());
  for (std::size_t i = 0; i < cut.size();) {
    if (cut[i] == '"') {
      // The closing quote of a string whose escapes are well formed, or none.
      std::size_t j = i + 1;
      while (j < cut.size() && cut[j] != '"') {
        if (cut[j] != '\\') {
          ++j;
        } else if (j + 1 < cut.size() && cut[j + 1] != '\n' && cut[j + 1] != '\r') {
          // Steps over the backslash and the character it escapes, so an escaped quote does not
          // end the string.
          j += 2;
        } else {
          // A backslash at the end of the text or before a line break is no valid escape. Moving j
          // to the end marks the string as unclosed.
          j = cut.size();
        }
      }
      if (j < cut.size()) {
        // Turns string "ab\"c" into string "…". The length is hidden too, since an empty string
        // gives the same result.
        out += "\"\u2026\"";
        i = j + 1;
        continue;
      }
    }
    // A quote without a partner is copied like any other character, and the search resumes right
    // after it.
    out += cut[i++];
  }
  return out;
}

}  // namespace detail
}  // namespace sayo::api
