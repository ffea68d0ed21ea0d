// The desktop session Sayo runs in and what serves it there, chosen once at start-up from the
// session type:
//   - X11: the hotkey is an X key grab, typing is the XTest typist (as ever);
//   - Wayland: the hotkey goes through the desktop's GlobalShortcuts portal where one serves,
//     else the user binds `sayo --toggle` in the desktop's own keyboard settings ("command");
//     typing is chosen by choose_typing.
// One INFO line names the choice ("desktop paths chosen display=wayland hotkey=portal
// typing=x11"). get_desktop_session answers it to the pages.
//
// Threads: choose_typing runs in set-up on the main thread and must not wait; choose_hotkey and
// DesktopSession::portal may wait for the session bus (seconds) and run on the start-up task.
// DesktopSession's members are safe from any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "commands/app_data.hpp"
#include "display/session.hpp"
#include "host/host.hpp"
#include "hotkey/hotkey.hpp"
#include "paste/text_injector.hpp"

namespace sayo::display {
class Portal;
}

namespace sayo::commands {

enum class HotkeyPath {
  x11,      // an X key grab
  portal,   // org.freedesktop.portal.GlobalShortcuts
  command,  // `sayo --toggle`, bound in the desktop's keyboard settings
};
std::string_view hotkey_path_name(HotkeyPath path);

class DesktopSession {
 public:
  DesktopSession(display::SessionInfo session, std::filesystem::path settings_file, std::string toggle_command);

  const display::SessionInfo& session() const { return session_; }
  // portal-tokens.json beside settings.json.
  std::filesystem::path tokens_file() const;
  // The command line a desktop's keyboard settings run for the hotkey: "<executable> --toggle".
  const std::string& toggle_command() const { return toggle_command_; }

  // The session's desktop-portal client, opened on first use and shared by the hotkey and the
  // typist; none (with the reason logged once) where the session bus cannot be reached. Waits
  // for the bus: not on the main thread.
  std::shared_ptr<display::Portal> portal();

  // The typist's name as logged and answered ("x11").
  void set_typing(std::string name);
  std::string typing() const;
  // The hotkey's path; none until the start-up bind has chosen it.
  void set_hotkey(HotkeyPath path);
  std::optional<HotkeyPath> hotkey() const;

 private:
  const display::SessionInfo session_;
  const std::filesystem::path settings_file_;
  const std::string toggle_command_;
  std::mutex portal_mutex_;  // held while the portal opens, so it opens once
  std::shared_ptr<display::Portal> portal_;
  bool portal_failed_ = false;
  mutable std::mutex mutex_;
  std::string typing_;
  std::optional<HotkeyPath> hotkey_;
};

// The typist for the session, and its name. On X11 (and, until a Wayland typist is chosen
// here, in every session) the XTest typist through $DISPLAY. Never waits.
struct TypingChoice {
  std::string name;
  std::shared_ptr<paste::TextInjector> injector;
};
TypingChoice choose_typing(DesktopSession& desktop);

// The hotkey facility for the session: the X grab on X11; in a Wayland session the portal's
// GlobalShortcuts where it serves (checked with a round trip), else none (the command path).
struct HotkeyChoice {
  HotkeyPath path = HotkeyPath::x11;
  std::shared_ptr<hotkey::ShortcutFacility> facility;  // null on the command path
};
HotkeyChoice choose_hotkey(DesktopSession& desktop, const env::Reader& env);

// "desktop paths chosen" with display, hotkey and typing.
void log_desktop_paths(const DesktopSession& desktop);

// `sayo --toggle` in a running instance: one press of the hotkey (a Pressed and a Released
// edge to the state machine), whatever the hotkey's path. Shows no window. Main thread.
void toggle_from_command_line(host::App& app);

// Whether a launch's arguments ask for the toggle.
bool asks_toggle(const std::vector<std::string>& args);

// get_desktop_session's answer: {"display", "desktop", "hotkey", "hotkey_trigger",
// "toggle_command", "typing"}.
host::Json desktop_session_json(const AppData& data);

}  // namespace sayo::commands
