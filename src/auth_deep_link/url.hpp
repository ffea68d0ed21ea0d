// A small URL parser for the deep links that reach the application: scheme, user info, host,
// port, path, query and fragment, with form decoding of the query. It follows the browser URL
// rules where a deep link can exercise them (scheme lower-cased, opaque hosts kept as written,
// dot segments resolved, unsafe bytes percent-encoded) and refuses what a browser refuses.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sayo::auth_deep_link {

struct Url {
  std::string scheme;                    // ASCII lower case
  std::string userinfo;                  // "user:password" as written; empty when none
  std::optional<std::string> host;       // none without an authority ("sayo:/x"); may be empty
  std::optional<std::uint16_t> port;
  std::string path;                      // percent-encoded where needed; may be empty
  std::optional<std::string> query;      // without the "?"
  std::optional<std::string> fragment;   // without the "#"

  // The URL without user info, query and fragment: safe to log.
  std::string loggable() const;
};

// nullopt when the text is not an absolute URL (no scheme, bad port, forbidden host
// characters, invalid UTF-8 ...).
std::optional<Url> parse_url(std::string_view text);

// application/x-www-form-urlencoded pairs: split at "&", empty pieces skipped, the first "="
// splits name and value, "+" is a space, percent escapes decoded, invalid UTF-8 replaced.
std::vector<std::pair<std::string, std::string>> form_decode(std::string_view query);

// "%41" -> "A"; a "%" without two hex digits stays as it is. Bytes, not checked for UTF-8.
std::string percent_decode(std::string_view text);

}  // namespace sayo::auth_deep_link
