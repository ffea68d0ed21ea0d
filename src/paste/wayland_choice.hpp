// The typist of a Wayland session, chosen once at start-up in this order: the compositor's
// virtual keyboard, the desktop's RemoteDesktop portal, none (every text fails with
// kCannotTypeHere). Also the session's data-control clipboard, which both the pastes and the
// transcript's clipboard copy use where the compositor offers it.
// Blocks for a compositor round trip and a portal call, each within its time limit: not on the
// main thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "paste/remote_desktop.hpp"

namespace sayo::paste {

struct WaylandTypingChoice {
  std::shared_ptr<TextInjector> injector;
  std::string_view path;  // "virtual keyboard", "remote desktop" or "none", for the start-up log
  // Set on the remote-desktop path: the permissions step asks through it.
  std::shared_ptr<RemoteDesktopTyping> remote_desktop;
  // Set where the compositor offers data-control.
  std::shared_ptr<WaylandClipboard> clipboard;
  // Why each path before the chosen one was passed over ("virtual keyboard: …; remote desktop: …").
  std::string passed_over;
};

struct WaylandTypingOptions;
// `remote` carries the portal, the token store and the fallback clipboard for the
// remote-desktop path; its display name and key wait are taken from `options`.
WaylandTypingChoice choose_wayland_typing(const WaylandTypingOptions& options, RemoteDesktopOptions remote);

}  // namespace sayo::paste
