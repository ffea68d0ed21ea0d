// The desktop session Sayo runs in and what serves it there, chosen once at start-up from the
// session type:
//   - X11: the hotkey is an X key grab, typing is the XTest typist (as ever);
//   - Wayland: the hotkey goes through the desktop's GlobalShortcuts portal where one serves,
//     else the user binds `sayo --toggle` in the desktop's own keyboard settings ("command");
//     typing goes through the compositor's virtual keyboard, else the RemoteDesktop portal,
//     else nowhere (choose_typing stands in for it until finish_typing has chosen, on the
//     start-up task); the transcript's clipboard copy goes through the compositor's
//     data-control clipboard where it offers one.
// One INFO line names the choice ("desktop paths chosen display=wayland hotkey=portal
// typing=x11"). get_desktop_session answers it to the pages.
//
// Threads: choose_typing runs in set-up on the main thread and must not wait; choose_hotkey,
// finish_typing and DesktopSession::portal may wait for the session bus or the compositor
// (seconds) and run on the start-up task.
// DesktopSession's members are safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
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
#include "paste/paste.hpp"
#include "paste/text_injector.hpp"

namespace sayo::display {
class Portal;
}
namespace sayo::paste {
class RemoteDesktopTyping;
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

  // Whether the hotkey's own keys are down, from its edges (`sayo --toggle` gives both); the
  // typist waits for them to come up.
  void note_hotkey(state::HotkeyEdge edge);
  // Returns once the keys are up and their modifiers can be taken to be (kModifiersSettle after
  // the release), or at `deadline`.
  void wait_for_hotkey_up(std::chrono::steady_clock::time_point deadline) const;
  // The desktop reports the chord released when its key goes up, and runs `sayo --toggle` while
  // the keys are down; Ctrl and Shift may be let go tens of milliseconds later, and a key typed
  // meanwhile becomes a shortcut. Nothing in a Wayland session tells an unfocused client when
  // they are up.
  static constexpr std::chrono::milliseconds kModifiersSettle{300};

  // A Wayland session's typist while finish_typing chooses it; none on X11.
  void set_pending_typing(std::shared_ptr<paste::PendingInjector> pending);
  std::shared_ptr<paste::PendingInjector> pending_typing() const;
  // The RemoteDesktop typist, on that path: the permissions step asks through it.
  void set_remote_desktop(std::shared_ptr<paste::RemoteDesktopTyping> typing);
  std::shared_ptr<paste::RemoteDesktopTyping> remote_desktop() const;

 private:
  const display::SessionInfo session_;
  const std::filesystem::path settings_file_;
  const std::string toggle_command_;
  std::mutex portal_mutex_;  // held while the portal opens, so it opens once
  std::shared_ptr<display::Portal> portal_;
  bool portal_failed_ = false;
  mutable std::mutex mutex_;
  mutable std::condition_variable hotkey_changed_;
  std::string typing_;
  std::optional<HotkeyPath> hotkey_;
  bool hotkey_down_ = false;
  std::chrono::steady_clock::time_point released_at_{};
  std::shared_ptr<paste::PendingInjector> pending_typing_;
  std::shared_ptr<paste::RemoteDesktopTyping> remote_desktop_;
};

// The typist for the session, and its name. On X11 the XTest typist through $DISPLAY; in a
// Wayland session a stand-in until finish_typing has chosen ("choosing"). Never waits.
struct TypingChoice {
  std::string name;
  std::shared_ptr<paste::TextInjector> injector;
};
TypingChoice choose_typing(DesktopSession& desktop);

// In a Wayland session: chooses the typist (virtual keyboard, RemoteDesktop, none) and hands it
// to the stand-in, and routes the app's clipboard writes through the compositor's data-control
// clipboard where it offers one. Nothing on X11. Waits for the compositor and the portal.
void finish_typing(DesktopSession& desktop, host::App& app);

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

// get_desktop_session's answer: {"display", "desktop", "hotkey", "hotkey_trigger", "hotkey_note",
// "toggle_command", "typing", "typing_permission", "typing_permission_remembered"}; the note
// says what happened to the hotkey's binding meanwhile (null when nothing did);
// "typing_permission" is "not_needed" (X11, the virtual keyboard), or on the remote-desktop path
// "unknown", "granted" or "refused"; "typing_permission_remembered" is true where the desktop
// keeps that permission across starts of Sayo (else it asks at every start, once per run).
host::Json desktop_session_json(const AppData& data);

// request_typing_permission's answer, once start-up has chosen the typist: on the
// remote-desktop path the portal session is opened (the desktop asks the user) and the answer
// is "granted", the error the refusal with what to do; on X11 and the virtual keyboard
// "not_needed"; where the session offers no way to type, the error kNothingToAllow (and
// kStillChoosing when the choice did not come within its limit). Waits for the choice and the
// user: not on the main thread.
std::expected<host::Json, std::string> request_typing_permission(const AppData& data);
inline constexpr std::string_view kNothingToAllow =
    "This desktop lets no application type into other windows (it offers neither a virtual keyboard nor the "
    "remote-desktop portal), so there is nothing to allow; transcripts go to the clipboard.";
inline constexpr std::string_view kStillChoosing =
    "Sayo is still finding out how to type on this desktop; try again in a moment.";

}  // namespace sayo::commands
