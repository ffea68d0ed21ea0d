// Typing through the desktop's RemoteDesktop portal (KDE Plasma, GNOME): a text the active
// layout types whatever the seat has locked goes as key presses (each character on its own key
// and level); any other text (a letter, whose case Caps Lock turns; a character the layout
// lacks) is pasted whole, in one paste (the clipboard set to it, then Ctrl+V), since keys sent
// after a paste can overtake it. The seat's locks cannot be read from here: the portal does not
// tell them, and neither XWayland (it sees them only while it has the focus) nor KWin (it offers
// its key-state interface only to its own programs) does; the portal's keysym call ignores Caps
// Lock. The clipboard ends holding the whole
// text, also when a paste failed half-way; after a paste of only the rest of a text, it is set
// back once the paste has settled. Only a read of the clipboard that begins after the Ctrl+V
// counts as the paste (a clipboard manager reads every new content at once).
//
// The portal session is opened once (the desktop asks the user then) and kept; where the
// portal can remember the permission, its restore token is stored in portal-tokens.json, so
// the desktop asks once, not at every start. The session handle, the token and the pasted
// stretches never reach the log.
//
// Threads: as text_injector.hpp says; request_permission() from any thread but the main one (it
// may wait for the desktop's dialog, within its time limit); permission() from any thread, at
// once, also while a request or a text is under way.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "display/portal.hpp"
#include "display/portal_tokens.hpp"
#include "paste/paste.hpp"
#include "paste/wl_clipboard.hpp"

namespace sayo::paste {

struct RemoteDesktopOptions {
  std::string display_name;  // the Wayland display whose keymap tells the layout; empty: $WAYLAND_DISPLAY
  WaitForKeysUp wait_for_keys_up;
  std::shared_ptr<display::Portal> portal;
  std::shared_ptr<display::PortalTokens> tokens;  // null: the permission is not remembered
  // The clipboard the pastes go through: the data-control clipboard where the compositor offers
  // it, else `set_clipboard` (which cannot tell when an application read it).
  std::shared_ptr<WaylandClipboard> clipboard;
  std::function<std::expected<void, std::string>(const std::string&)> set_clipboard;
  display::Millis permission_limit{120000};  // for the user to answer the desktop's dialog
  display::Millis call_limit{5000};          // for every other portal call
};

// Where the permission stands, for the permissions step.
enum class TypingPermission { unknown, granted, refused };

class RemoteDesktopTyping final : public TextInjector {
 public:
  struct State;

  // Checks that the portal offers a keyboard through RemoteDesktop; the error says why not.
  // Opens nothing that asks the user: a stored restore token is tried at the first use.
  static std::expected<std::shared_ptr<RemoteDesktopTyping>, std::string> open(RemoteDesktopOptions options);
  ~RemoteDesktopTyping() override;

  std::expected<state::InjectorKind, std::string> inject(const std::string& text) override;

  // Opens the portal session now, so the desktop asks the user (or recognises its restore
  // token). The error is a text for the user saying what happened and what to do.
  std::expected<void, std::string> request_permission();
  TypingPermission permission() const;
  // Whether the desktop can remember the permission (its portal keeps restore tokens); where it
  // cannot, it asks at every start of Sayo, once per run. Any thread.
  bool remembers_permission() const;

 private:
  explicit RemoteDesktopTyping(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace sayo::paste
