// Fetching the manifest and answering check_for_update.
#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "api/error.hpp"
#include "api/http.hpp"
#include "lib/version.hpp"
#include "update/update.hpp"

namespace sayo::update {

// Fails with a text on a transport error, a status outside 200 to 299, a broken body or a manifest
// that does not decode. Redirects that reach this point as a 3xx status count as failures.
std::expected<VersionManifest, std::string> check(std::string_view base_url, const CheckOptions& options) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  const std::string url = std::string(base_url) + "/version.json";

  // A client of its own for this one check: shorter time-outs than the service client's.
  api::HttpOptions http;
  http.request_timeout = options.request_timeout;
  http.connect_timeout = options.connect_timeout;
  http.user_agent = std::string(kUserAgent);
  auto pool = api::HttpPool::create(std::move(http));
  if (!pool) return std::unexpected(std::move(pool.error()));

  api::HttpRequest request;
  request.method = api::Method::get;
  request.url = url;
  request.headers.emplace_back("Accept", "application/json");
  auto response = (*pool)->send(request);
  if (!response) return std::unexpected(std::move(response.error()));
  if (response->status < 200 || response->status > 299)
    return std::unexpected("update check failed: " + api::status_line(response->status));
  // A good status only covers the headers; reading the body can still have failed, and a partial
  // text must not reach the decoder.
  if (response->body_error) return std::unexpected(*response->body_error);

  auto manifest = decode_manifest(response->body);
  if (!manifest) return std::unexpected("decode manifest: " + manifest.error());
  return manifest;
}

std::expected<UpdateInfo, std::string> update_info(const VersionManifest& manifest) {
  UpdateInfo info;
  info.current_version = std::string(kVersion);
  info.platform = std::string(kPlatformKey);
  auto entry = manifest.platforms.find(kPlatformKey);
  // A manifest without this platform is not an error: the caller gets the current version and
  // platform, with the update fields left at their defaults.
  if (entry == manifest.platforms.end()) return info;
  const PlatformEntry& e = entry->second;
  // The page opens this address in the browser: never a plain-http or non-web one.
  const bool blank = std::ranges::any_of(e.download_url, [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; });
  // The address is checked before the versions are compared, so a bad one fails the whole call
  // even when the entry is no newer than the running version.
  if (blank || api::refuse_secret_over(e.download_url)) return std::unexpected("download_url is not an https URL");
  info.available = is_newer(e.version, kVersion);
  info.latest_version = e.version;
  info.download_url = e.download_url;
  info.released_at = e.released_at;
  return info;
}

std::expected<UpdateInfo, std::string> check_for_update(const api::SettingsSlot& settings, const CheckOptions& options) {
  std::string base_url;
  {
    // The lock covers only the copy of the address. Holding it through the request would keep
    // settings writers waiting for the network.
    std::shared_lock lock(settings.lock);
    base_url = settings.settings.api_base_url;
  }
  auto manifest = check(base_url, options);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  return update_info(*manifest);
}

}  // namespace sayo::update
