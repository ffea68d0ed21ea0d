// Which display system serves this login session, read once at start-up from the environment:
// a Wayland session when WAYLAND_DISPLAY is set or XDG_SESSION_TYPE is "wayland", else X11.
// Pure functions of the given environment; any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/env.hpp"

namespace sayo::display {

enum class DisplaySystem { x11, wayland };

struct SessionInfo {
  DisplaySystem system = DisplaySystem::x11;
  // A Wayland session that also offers an X server (XWayland): DISPLAY is set.
  bool xwayland = false;
  // XDG_CURRENT_DESKTOP as set ("KDE", "GNOME", "sway", "ubuntu:GNOME"); empty when unset.
  std::string desktop;
  // The D-Bus address of the desktop's own session bus, where its portals and its tray host
  // are, from SAYO_DESKTOP_BUS_ADDRESS: set when Sayo itself runs on a bus of its own (a
  // throwaway keyring, as scripts/run --local-service starts it). Empty: the session bus.
  std::string desktop_bus;

  bool wayland() const { return system == DisplaySystem::wayland; }
  // Whether XDG_CURRENT_DESKTOP names `name` among its colon-separated entries, in any case.
  bool desktop_is(std::string_view name) const;
};

SessionInfo detect_session(const env::Reader& env);

// "x11" or "wayland", for logs and the pages.
std::string_view system_name(DisplaySystem system);

}  // namespace sayo::display
