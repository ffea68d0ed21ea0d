// The application configuration built into the executable: the product identity, the main
// window, the deep-link settings, the icons and the one capability that decides which
// framework and plugin commands the pages may call. Fixed data; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/host.hpp"

namespace sayo::app_config {

struct PackageInfo {
  std::string name;         // "Sayo"
  std::string version;      // "1.2.0"
  std::string description;
  std::string package_name;  // "sayo-desktop"
};

struct DeepLinkConfig {
  std::vector<std::string> desktop_schemes;  // ["sayo"]
  struct Mobile {
    std::string host;
    std::vector<std::string> path_prefix;
    std::vector<std::string> scheme;
  };
  std::vector<Mobile> mobile;
};

// The address the onboarding's permissions step asks the opener for; the scope allows it.
inline constexpr std::string_view kAccessibilitySettingsUrl =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

// The labels the capability covers, which are the labels the pages route by.
inline constexpr std::string_view kWindowLabels[] = {"main", "review", "toast", "waveform"};

// The complete application context: what the application is built from.
struct AppContext {
  host::Context host;  // identity, the main window, capability, deep-link schemes, assets, icon
  PackageInfo package;
  DeepLinkConfig deep_link;
  std::vector<std::string> bundle_icons;  // icon files of the package
};

// The generated application-context builder: no side effects and no other input.
AppContext inner(const host::AssetTable& assets);

host::WindowConfig main_window();
host::Capability capability();
// The window icon: a light grey rounded tile with the bar mark, 32 x 32 RGBA.
host::Icon window_icon();

}  // namespace sayo::app_config
