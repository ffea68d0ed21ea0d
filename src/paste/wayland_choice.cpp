/*
 * Tries each way of typing in turn and returns the first that opens, noting in passed_over why
 * earlier ones failed. The clipboard is opened separately, and its failure does not stop the
 * choice.
 */
#include "paste/wayland_choice.hpp"

namespace sayo::paste {

WaylandTypingChoice choose_wayland_typing(const WaylandTypingOptions& options, RemoteDesktopOptions remote) {
  WaylandTypingChoice choice;
  if (auto clipboard = WaylandClipboard::open(options.display_name)) choice.clipboard = std::move(*clipboard);

  auto keyboard = open_virtual_keyboard(options);
  if (keyboard) {
    choice.injector = std::move(*keyboard);
    choice.path = "virtual keyboard";
    return choice;
  }
  choice.passed_over = "virtual keyboard: " + keyboard.error();

  remote.display_name = options.display_name;
  remote.wait_for_keys_up = options.wait_for_keys_up;
  // Stays null when the clipboard could not be opened.
  remote.clipboard = choice.clipboard;
  if (remote.portal) {
    auto portal = RemoteDesktopTyping::open(std::move(remote));
    if (portal) {
      // Copied before the move below, so remote_desktop and injector share one object.
      choice.remote_desktop = *portal;
      choice.injector = std::move(*portal);
      choice.path = "remote desktop";
      return choice;
    }
    choice.passed_over += "; remote desktop: " + portal.error();
  } else {
    choice.passed_over += "; remote desktop: no desktop portal";
  }
  choice.injector = make_unavailable_injector();
  choice.path = "none";
  return choice;
}

}  // namespace sayo::paste
