// The update check, module `update`: check_for_update fetches the service's version manifest
// "/version.json" with an HTTP client of its own (10 s for the whole request, 5 s to connect,
// no token), picks this build's platform entry (sayo::kPlatformKey) and compares its version
// with the application's by is_newer. Nothing is downloaded, logged or changed.
//
// Every function may be called from any thread; check and check_for_update block for one
// request. Several checks may run at once.
#pragma once

#include <chrono>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "api/session.hpp"
#include "json/strict.hpp"

namespace sayo::update {

struct PlatformEntry {
  std::string version;
  std::optional<std::string> released_at;
  std::string download_url;
  bool operator==(const PlatformEntry&) const = default;
};

struct VersionManifest {
  std::map<std::string, PlatformEntry, std::less<>> platforms;
  bool operator==(const VersionManifest&) const = default;
};

// The manifest's reader. Object or array form for both records; unknown keys are skipped; a
// platform named twice keeps the later entry, a field given twice inside one record is an
// error; only blanks may follow the value.
std::expected<VersionManifest, std::string> decode_manifest(std::string_view text);

struct UpdateInfo {
  std::string current_version;
  bool available = false;
  std::optional<std::string> latest_version;
  std::optional<std::string> download_url;
  std::optional<std::string> released_at;
  std::string platform;
  bool operator==(const UpdateInfo&) const = default;

  // current_version, available, latest_version, download_url, released_at, platform.
  json::OrderedJson to_json() const;
};

// Whether version a is strictly newer than b, by their first three numeric parts.
bool is_newer(std::string_view a, std::string_view b);

struct CheckOptions {
  std::chrono::milliseconds request_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(5)};
};

// update::check: GET <base without trailing "/">/version.json and decode it. Errors: the HTTP
// client's text, "update check failed: 404 Not Found", "decode manifest: …".
std::expected<VersionManifest, std::string> check(std::string_view base_url, const CheckOptions& options = {});

// The answer for a manifest: this build's entry, if any, against the application's version.
// Its download_url is handed to the page to open, so an entry whose download_url is not https
// (http only to loopback) is refused.
std::expected<UpdateInfo, std::string> update_info(const VersionManifest& manifest);

// check_for_update: reads api_base_url under the settings read lock, then check and update_info.
std::expected<UpdateInfo, std::string> check_for_update(const api::SettingsSlot& settings,
                                                        const CheckOptions& options = {});

}  // namespace sayo::update
