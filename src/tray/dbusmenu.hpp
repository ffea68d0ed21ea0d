// The tray menu as a com.canonical.dbusmenu object: item 0 is the root, menu entry i is item
// i + 1; the layout never changes, so its revision stays 1. A "clicked" event on an entry
// reaches the icon's menu handler, after the call has been answered. Internal to the tray
// (tray/exporter.cpp exports it). Main thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tray/bus_object.hpp"

namespace sayo::host {
class App;
}

namespace sayo::tray {

class TrayIcon;
struct MenuItem;

inline constexpr std::string_view kMenuPath = "/MenuBar";

struct DbusMenu {
  host::App& app;
  const TrayIcon& icon;

  static const bus::Interface<DbusMenu>& interface();

  // The entry of a bus item id; null for the root and for ids past the menu.
  const MenuItem* item(gint32 id) const;
  // The item's properties, only those in `names` (all when empty): a{sv}.
  GVariant* properties(gint32 id, const std::vector<std::string>& names) const;
  // The item with its children down to `depth` levels (-1: all): (ia{sv}av).
  GVariant* layout(gint32 id, gint32 depth, const std::vector<std::string>& names) const;
};

}  // namespace sayo::tray
