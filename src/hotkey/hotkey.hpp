// The record hotkey: a chord bound system-wide through a ShortcutFacility (on X11: a key grab on
// the root window; in a Wayland session: the desktop's GlobalShortcuts portal), every press and
// release of it put on the hotkey channel stamped with the steady-clock time it was reported
// (the machine measures holds by these stamps), and the forwarder that hands those edges to the
// state machine.
//
// Threads: HotkeyController::rebind may be called from any thread but the GTK main thread (the
// start-up bind from a task, update_settings from a command task): it waits for the facility,
// and the portal's may wait for the desktop's dialog. Calls are serialised by its lock. The
// facility calls shortcut handlers on its own thread; they only log and send on an unbounded
// channel.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "hotkey/chord.hpp"
#include "hotkey/portal_trigger.hpp"
#include "runtime/channel.hpp"
#include "state/events.hpp"

namespace sayo::display {
class Portal;
class PortalTokens;
}  // namespace sayo::display

namespace sayo::hotkey {

inline constexpr std::string_view kLogTarget = "sayo_desktop_lib::hotkey::desktop";

using ShortcutHandler = std::function<void(state::HotkeyEdge)>;

// The global-shortcut facility. Errors are the registrar's own texts.
class ShortcutFacility {
 public:
  virtual ~ShortcutFacility() = default;
  // Binds the chord system-wide; `handler` then gets every press and release of it, once per
  // physical press (key repeat is filtered), on the facility's thread. Registering a chord that
  // is registered already replaces its handler.
  virtual std::expected<void, std::string> register_shortcut(const Chord& chord, ShortcutHandler handler) = 0;
  virtual std::expected<void, std::string> unregister_shortcut(const Chord& chord) = 0;
  // The keys that fire the registered chord as the desktop describes them ("Ctrl+:"), where the
  // desktop decides (and lets the user change) them; none where the chord itself is bound, and
  // while nothing is registered. Any thread; never waits for a registration in progress.
  virtual std::optional<std::string> trigger() const { return std::nullopt; }
  // What happened to the binding meanwhile that the user should know (the desktop's portal
  // stopped, and whether the chord is bound again); none when nothing did. Any thread.
  virtual std::optional<std::string> note() const { return std::nullopt; }
};

// The X11 facility: its own connection to $DISPLAY and its own event thread ("sayo-hotkey").
// Never fails: without a display, every registration answers why the display did not open.
std::shared_ptr<ShortcutFacility> open_x11_shortcuts(const char* display_name = nullptr);

// The org.freedesktop.portal.GlobalShortcuts facility. One portal session holds the chord's
// shortcut (its id names the chord, so a new chord is a new shortcut for the desktop); the
// session's handle token is kept in `tokens`, so the desktop files the shortcut under the same
// session at every start. Activated and Deactivated of that shortcut are the Pressed and
// Released edges. Registration fails with the portal's refusal or error, or when no answer comes
// within the limits. A portal that leaves the bus ends a press in progress, and the chord is
// bound again once a portal answers (note() tells). Never logs the session's handle.
struct PortalShortcutsOptions {
  std::shared_ptr<display::Portal> portal;
  std::shared_ptr<display::PortalTokens> tokens;
  // Plasma 5.27: shortcuts are registered only through CreateSession (BindShortcuts opens the
  // desktop's settings instead), and triggers are matched by keysym after Shift.
  bool plasma = false;
  KeymapNames keymap;  // the layout that names the trigger's key
  std::chrono::milliseconds session_limit{10000};
  std::chrono::milliseconds bind_limit{90000};  // BindShortcuts may wait for the user's dialog
};
std::shared_ptr<ShortcutFacility> open_portal_shortcuts(PortalShortcutsOptions options);

class HotkeyController {
 public:
  HotkeyController(std::shared_ptr<ShortcutFacility> facility, rt::Sender<state::HotkeyEvent> tx);
  // Unbinds the chord, so the facility lets go of the channel's sender.
  ~HotkeyController();
  HotkeyController(const HotkeyController&) = delete;
  HotkeyController& operator=(const HotkeyController&) = delete;

  // Binds `chord` in place of the current one. Errors: "parse chord: {}" (nothing changed) or
  // "register chord: {}" (no chord bound any more).
  std::expected<void, std::string> rebind(std::string_view chord);

  // The chord currently bound, as passed to rebind; none before the first success and after a
  // failed registration.
  std::optional<std::string> chord() const;
  // The facility's trigger for the bound chord (ShortcutFacility::trigger); none while unbound.
  // Never waits for a rebind in progress.
  std::optional<std::string> trigger() const;
  // The facility's note on what happened to the binding meanwhile (ShortcutFacility::note).
  std::optional<std::string> note() const;

 private:
  std::shared_ptr<ShortcutFacility> facility_;
  rt::Sender<state::HotkeyEvent> tx_;
  mutable std::mutex mutex_;
  std::optional<std::string> chord_;
};

// Task body: sends every hotkey edge to the state machine as StateEvent::Hotkey, in order,
// until every sender of the hotkey channel is gone. A send to a machine that is gone is dropped.
// `observe`, when given, sees every edge first (the typist waits for the hotkey's keys to be up).
void forward_hotkey_events(rt::Receiver<state::HotkeyEvent> events, rt::Sender<state::StateEvent> machine,
                           std::function<void(state::HotkeyEdge)> observe = {});

}  // namespace sayo::hotkey
