// Keymaps made for a text, for the virtual keyboard: each keysym on its own key, on the one
// level of that key, so no modifier and no layout stands between a key press and its
// character. Written in the XKB text format through xkbcommon. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace sayo::paste {

// Keys a keymap holds: keycodes 9 to 254, the evdev codes 1 to 246 (applications on Xwayland
// see no keycode above 255). Keycode 255 stays without a symbol in every keymap written here.
inline constexpr std::size_t kKeymapKeys = 246;
inline constexpr std::uint32_t kFirstKeycode = 9;

// A keymap whose key kFirstKeycode + i types keysyms[i] (at most kKeymapKeys of them, each once).
// The error is xkbcommon's refusal.
std::expected<std::string, std::string> write_keymap(std::span<const unsigned long> keysyms);

// A text's keysyms cut into stretches of at most kKeymapKeys distinct keysyms, in order: each
// stretch is typed with one keymap. `end` is one past the stretch's last keysym in `text`.
struct KeymapStretch {
  std::size_t end = 0;
  std::vector<unsigned long> keys;  // distinct, in order of first use
};
std::vector<KeymapStretch> plan_keymaps(std::span<const unsigned long> text, std::size_t keys = kKeymapKeys);

}  // namespace sayo::paste
