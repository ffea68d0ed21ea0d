// Text injection: the TextInjector implementations, one per way a session lets Sayo type into
// the focused application, and the choice among them on a Wayland session.
//   X11:      XTest key events on $DISPLAY (x11_typist.cpp).
//   Wayland:  the virtual-keyboard protocol where the compositor offers it (wlroots: sway,
//             Hyprland), with a keymap made for the text (virtual_keyboard.cpp);
//             else the RemoteDesktop portal (KDE, GNOME): key presses for a text the layout
//             has, one paste for a text with anything it lacks (remote_desktop.cpp);
//             else none: every non-empty text fails with a sentence saying why.
// Threads: the factories and the chooser block (a display connection, a portal round trip
// within its time limit), so they run off the main thread; the injectors as text_injector.hpp
// says.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "paste/text_injector.hpp"

namespace sayo::paste {

// Waits until the record hotkey's own keys are up, or `deadline` passed: a key still held would
// change what the typed keys mean (Ctrl held turns a letter into a shortcut). Empty: no wait.
using WaitForKeysUp = std::function<void(std::chrono::steady_clock::time_point deadline)>;

// For quitting, whichever typist types: from now on no text is typed ("typing stopped: Sayo is
// quitting"), and a text being typed stops at its next stretch of keys, every key up (on X11
// every spare keycode it bound given back; on the portal path the clipboard holding the
// transcript). Waits up to `limit` for that; false when a typist still holds the keyboard
// then. Any thread.
bool end_typing(std::chrono::milliseconds limit);

// --- X11 ---

// XTest typing on `display_name` (empty: $DISPLAY), a new connection per call. Errors:
// "XTest init failed: {}" with a hint when the display does not open or has no XTest;
// "XTest text() failed: {}" when typing fails.
std::shared_ptr<TextInjector> make_x11_injector(std::string display_name = {});

// Logs "injector: direct" and answers the X11 injector.
std::shared_ptr<TextInjector> pick_injector();

// --- Wayland ---

struct WaylandTypingOptions {
  std::string display_name;  // empty: $WAYLAND_DISPLAY
  WaitForKeysUp wait_for_keys_up;
};

// The virtual-keyboard injector on the compositor of `options.display_name`; the error says why
// there is none (no connection, the protocol not offered, no seat). The connection and the
// keyboard are kept between calls and opened again when the compositor went away.
std::expected<std::shared_ptr<TextInjector>, std::string> open_virtual_keyboard(const WaylandTypingOptions& options);

// The sentence a transcript fails with when the session offers no way to type.
inline constexpr std::string_view kCannotTypeHere =
    "The transcript was not typed because this desktop lets no application type into other windows "
    "(it offers neither a virtual keyboard nor the remote-desktop portal); it is on the clipboard.";

// An injector for a session without any: an empty text is `direct`, every other fails with
// kCannotTypeHere.
std::shared_ptr<TextInjector> make_unavailable_injector();

// Stands for the typist while it is being chosen (a Wayland session's choice waits for the
// compositor and the portal, on a start-up task): inject() waits for set(), at most `limit`.
// Texts reach the chosen typist one at a time, in the order they came.
class PendingInjector final : public TextInjector {
 public:
  explicit PendingInjector(std::chrono::milliseconds limit) : limit_(limit) {}
  std::expected<state::InjectorKind, std::string> inject(const std::string& text) override;
  void set(std::shared_ptr<TextInjector> chosen);
  // Returns once set() was called, or when the limit passed.
  void wait_until_chosen();
  // How many texts wait for their turn or are being typed.
  std::size_t waiting() const;

 private:
  const std::chrono::milliseconds limit_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::shared_ptr<TextInjector> chosen_;
  std::deque<std::uint64_t> line_;  // the texts' tickets, in the order they came
  std::uint64_t next_ticket_ = 0;
};

}  // namespace sayo::paste
