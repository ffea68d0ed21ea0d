/*
 * Parses deep-link text into a Url by peeling pieces off a shrinking view: scheme, then fragment,
 * query, authority and last the path. Whether the scheme is special steers the rest: for special
 * schemes a backslash separates like a slash, a named host is percent-decoded and lower-cased, and
 * default ports are dropped, while other schemes keep a named host's case. A refusal is an empty
 * optional, so no half-filled Url leaves parse_url. The query stays encoded until form_decode
 * splits it, using the same percent_decode as the host check. No state is kept between calls.
 */
#include "auth_deep_link/url.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "json/strict.hpp"

namespace sayo::auth_deep_link {
namespace {

// Plain ASCII ranges do not depend on the locale and accept a negative char, which a UTF-8 byte
// can be; the <cctype> functions are undefined for one.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), lower);
  return out;
}

// -1 marks a non-digit, since 0 is a valid digit value; percent_decode tests for it before
// combining two digits.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The percent-encode sets of the URL rules: controls and every non-ASCII byte, plus extras.
enum class Set { controls, fragment, query, special_query, path };

// "%" is in none of the sets, so an escape already in the text passes through unchanged: "%20"
// does not turn into "%2520". A raw space becomes "%20" in every set but controls.
bool needs_encoding(unsigned char c, Set set) {
  if (c < 0x20 || c > 0x7E) return true;
  if (set == Set::controls) return false;
  switch (c) {
    case ' ': case '"': case '<': case '>':
      return true;
    case '`':
      return set == Set::fragment || set == Set::path;
    case '#':
      return set != Set::fragment;
    case '\'':
      return set == Set::special_query;
    case '?': case '{': case '}':
      return set == Set::path;
    default:
      return false;
  }
}

std::string encode(std::string_view text, Set set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // The unsigned value keeps both table indexes within 0 to 15. Byte 0xC3 gives "%C3"; as a
    // negative char the shift would index before the table.
    const auto c = static_cast<unsigned char>(ch);
    if (needs_encoding(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Escaped dots count as dots in either letter case, so "%2E%2e" climbs a folder just as ".." does.
bool is_single_dot(std::string_view s) { return s == "." || ascii_lower(s) == "%2e"; }
bool is_double_dot(std::string_view s) {
  const std::string l = ascii_lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// A hierarchical path beginning with a separator: dot segments resolved, segments encoded.
std::string hierarchical_path(std::string_view path, bool special) {
  auto is_sep = [special](char c) { return c == '/' || (special && c == '\\'); };
  std::vector<std::string> segments;
  std::size_t i = 1;  // past the leading separator
  for (;;) {
    std::size_t end = i;
    while (end < path.size() && !is_sep(path[end])) ++end;
    const std::string_view segment = path.substr(i, end - i);
    const bool last = end >= path.size();
    if (is_double_dot(segment)) {
      // A ".." at the root has nothing to pop and is dropped, so "/../a" becomes "/a" and the path
      // cannot climb above its root.
      if (!segments.empty()) segments.pop_back();
      // A closing dot segment leaves an empty segment to keep the trailing slash: "/a/b/.." pops
      // "b", adds "" and comes out as "/a/", not "/a".
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(encode(segment, Set::path));
    }
    if (last) break;
    i = end + 1;
  }
  std::string out;
  for (const auto& s : segments) out += "/" + s;
  return out.empty() ? "/" : out;
}

// Characters no host may hold (the authority was already cut at "/", "?", "#", "@" and ":").
bool forbidden_host_char(char c) {
  switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Three cases: a bracketed IPv6 literal must satisfy inet_pton, an opaque host is only checked and
// encoded, and a special scheme's host is decoded first and then checked. An empty host passes for
// "file" and for non-special schemes.
std::optional<std::string> parse_host(std::string_view host, bool special, bool file) {
  if (host.starts_with('[')) {
    if (host.size() < 3 || !host.ends_with(']')) return std::nullopt;
    const std::string inner(host.substr(1, host.size() - 2));
    in6_addr addr{};
    if (inet_pton(AF_INET6, inner.c_str(), &addr) != 1) return std::nullopt;
    // The literal keeps its brackets and its spelling apart from letter case; it is not rewritten
    // to the shortest form.
    return ascii_lower(host);
  }
  if (!special) {
    if (std::ranges::any_of(host, forbidden_host_char)) return std::nullopt;
    return encode(host, Set::controls);
  }
  // Decoding comes before the checks so that an escaped separator is caught: "a%2Fb" becomes "a/b"
  // and is refused. A "%" left after decoding is refused too, so "a%25b" fails.
  const std::string decoded = percent_decode(host);
  if (decoded.empty() && !file) return std::nullopt;
  for (char c : decoded) {
    const auto u = static_cast<unsigned char>(c);
    if (forbidden_host_char(c) || u < 0x20 || u == 0x7F || c == '%') return std::nullopt;
  }
  // The whole text was valid UTF-8 on entry, but decoded escapes can produce bytes that are not,
  // such as a lone "%FF".
  if (!json::valid_utf8(decoded)) return std::nullopt;
  return ascii_lower(decoded);
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bound makes sure both digits exist: in "%41" i is 0 and 2 < 3 holds, while "%4" fails
    // the test and is copied as it stands. Output is not scanned again, so "%2541" yields "%41".
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> form_decode(std::string_view query) {
  auto decode = [](std::string_view piece) {
    std::string spaced(piece);
    // Plus signs are replaced before the escapes are decoded; the other order would also turn an
    // escaped plus, "%2B", into a space.
    std::ranges::replace(spaced, '+', ' ');
    return json::lossy_utf8(percent_decode(spaced));
  };
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    // With no "&" left, find gives npos and substr takes the whole remainder; the next line then
    // empties query, which ends the loop. Repeated names are kept as separate pairs in their
    // order.
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) pairs.emplace_back(decode(piece), std::string());
    else pairs.emplace_back(decode(piece.substr(0, eq)), decode(piece.substr(eq + 1)));
  }
  return pairs;
}

std::optional<Url> parse_url(std::string_view raw) {
  // Validity is checked on the raw bytes first, so the later steps can cut at ASCII characters
  // without splitting a multi-byte character.
  if (!json::valid_utf8(raw)) return std::nullopt;
  // Leading and trailing controls and spaces are dropped, tabs and line breaks anywhere.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string text;
  text.reserve(raw.size());
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') text += c;

  Url url;
  std::size_t colon = 0;
  // A scheme needs a letter first, then letters, digits, "+", "-" or "." up to the colon. Text
  // without one, such as "/callback" or "1a:b", is refused, as there is no base URL to resolve it
  // against.
  if (text.empty() || !is_alpha(text[0])) return std::nullopt;
  while (colon < text.size() && (is_alpha(text[colon]) || is_digit(text[colon]) || text[colon] == '+' ||
                                 text[colon] == '-' || text[colon] == '.'))
    ++colon;
  if (colon >= text.size() || text[colon] != ':') return std::nullopt;
  url.scheme = ascii_lower(std::string_view(text).substr(0, colon));
  const bool special = is_special(url.scheme);
  const bool file = url.scheme == "file";
  auto is_sep = [special](char c) { return c == '/' || (special && c == '\\'); };

  // rest and the pieces cut from it view into text, so text must stay alive and unchanged until
  // they have been copied into url.
  std::string_view rest = std::string_view(text).substr(colon + 1);
  // Fragment and query first: neither takes part in the rest of the parse.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    // Cutting at "#" before looking for "?" leaves a later "?" in the fragment: "sayo:a#b?c" has
    // the fragment "b?c" and no query.
    url.fragment = encode(rest.substr(hash + 1), Set::fragment);
    rest = rest.substr(0, hash);
  }
  if (auto question = rest.find('?'); question != std::string_view::npos) {
    url.query = encode(rest.substr(question + 1), special ? Set::special_query : Set::query);
    rest = rest.substr(0, question);
  }

  bool has_authority = false;
  if (special && !file) {
    while (!rest.empty() && is_sep(rest.front())) rest.remove_prefix(1);
    has_authority = true;
  } else if (rest.size() >= 2 && is_sep(rest[0]) && is_sep(rest[1])) {
    rest.remove_prefix(2);
    has_authority = true;
  }

  if (has_authority) {
    std::size_t end = 0;
    while (end < rest.size() && !is_sep(rest[end])) ++end;
    std::string_view authority = rest.substr(0, end);
    rest = rest.substr(end);
    std::string_view hostport = authority;
    // The last "@" ends the user info, so "a@b@host" gives "a@b" and "host". Splitting at the
    // first would take "b@host" for the host. User info with nothing after it is refused.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      url.userinfo = std::string(authority.substr(0, at));
      hostport = authority.substr(at + 1);
      if (hostport.empty()) return std::nullopt;
    }
    std::string_view host = hostport;
    std::string_view port;
    bool has_port = false;
    // The colons inside an IPv6 literal must not be taken for the port separator, so the host runs
    // to "]" and only a colon directly after it starts a port.
    if (hostport.starts_with('[')) {
      const std::size_t close = hostport.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      host = hostport.substr(0, close + 1);
      const std::string_view after = hostport.substr(close + 1);
      if (!after.empty()) {
        if (after.front() != ':') return std::nullopt;
        port = after.substr(1);
        has_port = true;
      }
    } else if (auto c = hostport.find(':'); c != std::string_view::npos) {
      host = hostport.substr(0, c);
      port = hostport.substr(c + 1);
      has_port = true;
    }
    if (has_port && !port.empty()) {
      unsigned value = 0;
      // from_chars takes no sign or space for an unsigned value and stops at the first non-digit,
      // so the end pointer must reach the end of the port: "80x" is refused, as are 65536 and
      // larger values. An empty port, as in "host:", counts as none.
      auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
      if (ec != std::errc() || ptr != port.data() + port.size() || value > 65535) return std::nullopt;
      if (default_port(url.scheme) != value) url.port = static_cast<std::uint16_t>(value);
    }
    if (has_port && host.empty()) return std::nullopt;
    auto parsed = parse_host(host, special, file);
    if (!parsed) return std::nullopt;
    url.host = std::move(*parsed);
  }

  if (!rest.empty() && is_sep(rest.front())) url.path = hierarchical_path(rest, special);
  else if (special) url.path = rest.empty() ? "/" : hierarchical_path("/" + std::string(rest), special);
  else if (has_authority) url.path.clear();  // an authority ends at a separator, so rest is empty
  else url.path = encode(rest, Set::controls);  // an opaque path ("sayo:auth")
  return url;
}

std::string Url::loggable() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//" + *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (path.starts_with("//")) {
    out += "/.";  // as browsers write it: "sayo://x" would name a host
  }
  out += path;
  return out;
}

}  // namespace sayo::auth_deep_link
