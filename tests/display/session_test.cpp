/*
 * Checks how detect_session turns environment variables into a display system, an XWayland flag
 * and desktop names. Both tests pass it a reader backed by a fixed map instead of the process
 * environment. The first walks a table of environments and compares both results of each row; the
 * second asks detected sessions about single desktop names.
 */
#include <gtest/gtest.h>

#include <map>

#include "display/session.hpp"

namespace sayo::display {
namespace {

env::Reader env_of(std::map<std::string, std::string> values) {
  // The map moves into the closure, so the reader outlives this call. An unset name gives nullopt
  // and a name set to "" gives an empty string, so the table can try both.
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(DetectSession, WaylandFromEitherVariableX11Otherwise) {
  struct Case {
    std::map<std::string, std::string> env;
    DisplaySystem system;
    // True only in the rows with a Wayland session and a non-empty DISPLAY.
    bool xwayland;
  };
  const Case cases[] = {
      {{{"DISPLAY", ":0"}}, DisplaySystem::x11, false},
      {{{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}}, DisplaySystem::x11, false},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, DisplaySystem::wayland, false},
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":1"}}, DisplaySystem::wayland, true},
      {{{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":1"}}, DisplaySystem::wayland, true},
      {{{"XDG_SESSION_TYPE", "Wayland"}}, DisplaySystem::wayland, false},
      // An empty WAYLAND_DISPLAY names no compositor.
      {{{"WAYLAND_DISPLAY", ""}, {"DISPLAY", ":0"}}, DisplaySystem::x11, false},
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ""}}, DisplaySystem::wayland, false},
      {{}, DisplaySystem::x11, false},
  };
  for (const auto& c : cases) {
    auto info = detect_session(env_of(c.env));
    EXPECT_EQ(info.system, c.system) << testing::PrintToString(c.env);
    EXPECT_EQ(info.xwayland, c.xwayland) << testing::PrintToString(c.env);
  }
}

TEST(DetectSession, DesktopNamesAreColonSeparatedAndCaseBlind) {
  auto info = detect_session(env_of({{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}}));
  EXPECT_TRUE(info.desktop_is("gnome"));
  EXPECT_TRUE(info.desktop_is("ubuntu"));
  EXPECT_FALSE(info.desktop_is("KDE"));
  // Only a whole entry matches: GNOM is a mere prefix of GNOME.
  EXPECT_FALSE(info.desktop_is("GNOM"));
  EXPECT_TRUE(detect_session(env_of({{"XDG_CURRENT_DESKTOP", "KDE"}})).desktop_is("KDE"));
  EXPECT_FALSE(detect_session(env_of({})).desktop_is("KDE"));
}

}  // namespace
}  // namespace sayo::display
