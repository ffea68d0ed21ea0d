// The update manifest (/version.json under the service address).
//   - a manifest that reads, written back in its object form, reads the same;
//   - every error text is valid UTF-8 and non-empty;
//   - the answer for it never hands the page a download address that is not https (http
//     only to a loopback host) or that holds blanks;
//   - version comparison is a strict order on the versions in it.
#include <nlohmann/json.hpp>

#include "api/http.hpp"
#include "fuzz.hpp"
#include "lib/version.hpp"
#include "update/update.hpp"

namespace {

using namespace sayo;
using namespace sayo::update;

std::string write_manifest(const VersionManifest& manifest) {
  json::Json platforms = json::Json::object();
  for (const auto& [name, entry] : manifest.platforms) {
    platforms[name] = {{"version", entry.version},
                       {"released_at", entry.released_at ? json::Json(*entry.released_at) : json::Json(nullptr)},
                       {"download_url", entry.download_url}};
  }
  return json::dump_compact(json::Json{{"platforms", platforms}});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  auto manifest = decode_manifest(text);
  if (!manifest) {
    fuzz::check(!manifest.error().empty(), "a refusal says why");
    fuzz::check_utf8(manifest.error(), "a refusal is UTF-8");
    return 0;
  }
  const std::string written = write_manifest(*manifest);
  auto back = decode_manifest(written);
  fuzz::check(back.has_value(), "a written manifest reads back", written);
  fuzz::check(*back == *manifest, "a written manifest reads back the same", written);

  for (const auto& [name, entry] : manifest->platforms) {
    fuzz::check(!is_newer(entry.version, entry.version), "no version is newer than itself", entry.version);
    if (is_newer(entry.version, kVersion)) {
      fuzz::check(!is_newer(kVersion, entry.version), "newer is one way", entry.version);
    }
  }
  auto info = update_info(*manifest);
  if (info && info->download_url) {
    fuzz::check(!api::refuse_secret_over(*info->download_url), "only https (or loopback http) is offered",
                *info->download_url);
    for (char c : *info->download_url) {
      fuzz::check(static_cast<unsigned char>(c) > 0x20 && c != 0x7F, "no blanks in an offered address",
                  *info->download_url);
    }
  }
  if (info) fuzz::check_utf8(json::dump_compact(info->to_json()), "the answer is UTF-8");
  return 0;
}
