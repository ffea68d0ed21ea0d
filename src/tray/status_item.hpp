// The tray icon as an org.kde.StatusNotifierItem object: its properties read the icon (image
// by name and by pixels, tooltip, id) and its activations become the icon's click events.
// Internal to the tray (tray/exporter.cpp exports it). Main thread.
#pragma once

#include <string_view>

#include "tray/bus_object.hpp"

namespace sayo::host {
class App;
}

namespace sayo::tray {

class TrayIcon;

inline constexpr std::string_view kItemPath = "/StatusNotifierItem";
inline constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

struct StatusItem {
  host::App& app;
  const TrayIcon& icon;

  static const bus::Interface<StatusItem>& interface();
};

}  // namespace sayo::tray
