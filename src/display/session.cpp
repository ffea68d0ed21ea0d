/*
 * Turns environment variables, read through the function it is given, into a SessionInfo and
 * answers questions about it. Display variables that are set but empty count as unset.
 */
#include "display/session.hpp"

#include <algorithm>
#include <cctype>

namespace sayo::display {
namespace {

bool set_and_not_empty(const std::optional<std::string>& value) { return value && !value->empty(); }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// Compares whole entries, one per turn. For "ubuntu:GNOME" and "gnome", "ubuntu" fails, seven
// characters are cut off, and "GNOME" matches. The last entry has no colon, so substr() takes all
// that is left.
bool SessionInfo::desktop_is(std::string_view name) const {
  std::string_view rest = desktop;
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    if (iequals(rest.substr(0, colon), name)) return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

SessionInfo detect_session(const env::Reader& env) {
  SessionInfo info;
  const auto session_type = env("XDG_SESSION_TYPE");
  if (set_and_not_empty(env("WAYLAND_DISPLAY")) || (session_type && iequals(*session_type, "wayland"))) {
    info.system = DisplaySystem::wayland;
    // Looked up only for Wayland: on plain X11 the flag stays false although DISPLAY is set.
    info.xwayland = set_and_not_empty(env("DISPLAY"));
  }
  if (auto desktop = env("XDG_CURRENT_DESKTOP")) info.desktop = *desktop;
  if (auto bus = env("SAYO_DESKTOP_BUS_ADDRESS")) info.desktop_bus = *bus;
  return info;
}

std::string_view system_name(DisplaySystem system) { return system == DisplaySystem::wayland ? "wayland" : "x11"; }

}  // namespace sayo::display
