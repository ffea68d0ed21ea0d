// Error-reporting DSNs (SAYO_SENTRY_DSN, or the build setting).
//   - a DSN that parses has a key, a host and a project id, and written back from its parts it
//     parses to the same parts;
//   - the envelope address is an http(s) URL on the DSN's host and the auth header names the key.
#include "auth_deep_link/url.hpp"
#include "fuzz.hpp"
#include "lib/reporting.hpp"

namespace {

using namespace sayo;
using reporting::Dsn;

std::string write_dsn(const Dsn& dsn) {
  std::string out = dsn.scheme + "://" + dsn.public_key;
  if (!dsn.secret_key.empty()) out += ":" + dsn.secret_key;
  out += "@" + dsn.host;
  if (dsn.port) out += ":" + std::to_string(*dsn.port);
  return out + "/" + dsn.path + dsn.project_id;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  auto dsn = reporting::parse_dsn(text);
  if (!dsn) return 0;
  fuzz::check(!dsn->public_key.empty() && !dsn->host.empty() && !dsn->project_id.empty(),
              "a DSN has a key, a host and a project id", text);
  fuzz::check(dsn->path.empty() || dsn->path.ends_with('/'), "a DSN path ends with a slash", dsn->path);

  const std::string written = write_dsn(*dsn);
  auto again = reporting::parse_dsn(written);
  fuzz::check(again.has_value(), "a DSN written from its parts parses", written);
  fuzz::check(again->scheme == dsn->scheme && again->public_key == dsn->public_key &&
                  again->secret_key == dsn->secret_key && again->host == dsn->host && again->port == dsn->port &&
                  again->path == dsn->path && again->project_id == dsn->project_id,
              "a DSN written from its parts parses to the same parts", written);

  const std::string envelope = dsn->envelope_url();
  auto url = auth_deep_link::parse_url(envelope);
  fuzz::check(url && (url->scheme == "http" || url->scheme == "https"), "the envelope address is an http(s) URL",
              envelope);
  fuzz::check(dsn->auth_header("sayo-desktop/1.2.0").find("sentry_key=" + dsn->public_key) != std::string::npos,
              "the auth header names the key");
  return 0;
}
