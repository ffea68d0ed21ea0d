// The product's identity constants: one version serves the error-reporting release, the
// user agent, the update check and the application configuration. Any thread.
#pragma once

#include <string_view>

namespace sayo {
inline constexpr std::string_view kVersion = "1.2.0";
inline constexpr std::string_view kPackageName = "sayo-desktop";
inline constexpr std::string_view kProductName = "Sayo";
inline constexpr std::string_view kIdentifier = "app.sayo.desktop";
inline constexpr std::string_view kUserAgent = "SayoDesktop/1.2.0";
// The key of this build's platform in the update manifest.
inline constexpr std::string_view kPlatformKey = "linux";
}  // namespace sayo
