// DSN parsing and the endpoint it names.
#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include <fmt/format.h>

#include "lib/reporting.hpp"

namespace sayo::reporting {
namespace {

bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Accepts either a bracketed IPv6 literal or a nonempty name made of letters, digits, dots,
// hyphens and underscores. The brackets are part of the accepted host and stay in it for the URL.
bool valid_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    // An IPv6 address: anything else in brackets names no host a request could reach.
    const std::string inner(host.substr(1, host.size() - 2));
    in6_addr address{};
    return inet_pton(AF_INET6, inner.c_str(), &address) == 1;
  }
  return !host.empty() && std::ranges::all_of(host, [](char c) { return is_alnum(c) || c == '.' || c == '-' || c == '_'; });
}

// An empty key passes, which parse_dsn() needs when there is no secret; it tests the public key
// for emptiness itself. Commas and spaces are refused, and these separate the fields of the auth
// header.
bool valid_key(std::string_view key) {
  return std::ranges::all_of(key, [](char c) { return is_alnum(c) || c == '-' || c == '_' || c == '.' || c == '~'; });
}

}  // namespace

std::expected<Dsn, std::string> parse_dsn(std::string_view text) {
  const auto fail = [](const char* why) { return std::unexpected(std::string(why)); };
  // Refuses spaces and control characters, line breaks included, before the text is split, so no
  // part stored below can contain one.
  if (std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; })) {
    return fail("invalid url");
  }
  Dsn dsn;
  dsn.text = std::string(text);

  const auto sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return fail("invalid url");
  std::string scheme(text.substr(0, sep));
  std::ranges::transform(scheme, scheme.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (scheme != "http" && scheme != "https") return fail("no valid scheme");
  dsn.scheme = std::move(scheme);

  std::string_view rest = text.substr(sep + 3);
  // Without a query or fragment, find_first_of gives npos and substr keeps the whole rest. The cut
  // comes before the search for the slash, so a slash inside a query is not taken for the path.
  rest = rest.substr(0, rest.find_first_of("?#"));
  const auto slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);

  // The last '@' ends the user part. An earlier one stays in a key, where valid_key() refuses it.
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return fail("username is empty");
  const std::string_view userinfo = authority.substr(0, at);
  std::string_view hostport = authority.substr(at + 1);

  const auto colon = userinfo.find(':');
  dsn.public_key = std::string(userinfo.substr(0, colon));
  // The first colon splits the keys, so a second colon would be part of the secret and fail
  // valid_key().
  if (colon != std::string_view::npos) dsn.secret_key = std::string(userinfo.substr(colon + 1));
  if (dsn.public_key.empty()) return fail("username is empty");
  if (!valid_key(dsn.public_key) || !valid_key(dsn.secret_key)) return fail("invalid url");

  // The port follows the last colon, unless that colon is inside an IPv6 literal.
  const auto port_colon = hostport.rfind(':');
  const auto bracket = hostport.rfind(']');
  // In "[::1]:9000" the last colon is at 5, after the bracket at 4, so a port follows. In "[::1]"
  // it is at 2, inside the literal, so there is none.
  if (port_colon != std::string_view::npos && (bracket == std::string_view::npos || port_colon > bracket)) {
    const auto digits = hostport.substr(port_colon + 1);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars stops at the first character that is no digit, so "80a" is caught by comparing
    // end. 70000 fits an unsigned but not the 16-bit port, and the range test has to precede the
    // narrowing cast.
    if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() || value == 0 || value > 65535) {
      return fail("invalid port");
    }
    dsn.port = static_cast<std::uint16_t>(value);
    hostport = hostport.substr(0, port_colon);
  }
  if (!valid_host(hostport)) return fail("invalid host");
  dsn.host = std::string(hostport);

  // The last segment is the project id and what precedes it is the path: "a/b/42/" gives "42" and
  // "a/b/", while "42" alone leaves the path empty. The path keeps its final slash because
  // envelope_url() appends "api/" directly to it.
  std::string_view trimmed = path;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  const auto last = trimmed.rfind('/');
  const std::string_view project = last == std::string_view::npos ? trimmed : trimmed.substr(last + 1);
  if (project.empty()) return fail("empty path");
  if (!std::ranges::all_of(project, [](char c) { return is_alnum(c) || c == '-' || c == '_'; })) {
    return fail("invalid project id");
  }
  dsn.project_id = std::string(project);
  if (last != std::string_view::npos) dsn.path = std::string(trimmed.substr(0, last + 1));
  return dsn;
}

std::string Dsn::envelope_url() const {
  const std::string port_part = port ? fmt::format(":{}", *port) : std::string();
  // The path is taken as written; bytes beyond ASCII are percent-encoded, as a URL parser
  // would, so the address stays a valid URL.
  std::string encoded_path;
  for (const char c : path) {
    // The cast matters where char is signed: byte 0xC3 would be negative and pass the ASCII test.
    // As unsigned it becomes "%C3".
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) encoded_path += c;
    else encoded_path += fmt::format("%{:02X}", byte);
  }
  return fmt::format("{}://{}{}/{}api/{}/envelope/", scheme, host, port_part, encoded_path, project_id);
}

std::string Dsn::auth_header(std::string_view client) const {
  std::string header = fmt::format("Sentry sentry_version=7, sentry_key={}, sentry_client={}", public_key, client);
  if (!secret_key.empty()) header += fmt::format(", sentry_secret={}", secret_key);
  return header;
}

}  // namespace sayo::reporting
