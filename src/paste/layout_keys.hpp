// Where a keyboard layout has each character: the key and the level (Shift, AltGr) of every
// keysym on one group of an xkbcommon keymap, as the compositor would read those key presses.
// Used by the remote-desktop typist, which presses keys by code. Pure functions, any thread.
#pragma once

#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <unordered_map>

namespace sayo::paste {

// Codes are evdev key codes (an xkb keycode less 8), as the portal takes them.
struct KeyPlace {
  std::uint32_t code = 0;
  bool shift = false;
  bool level3 = false;
  // The key types this character whatever the layout's lock keys (Caps Lock, Num Lock, a level
  // lock) have locked: false for a letter under Caps Lock. A typist that cannot read the seat's
  // locks pastes what it cannot type this way.
  bool same_under_locks = true;
};

struct LayoutKeys {
  // By the keysym keysyms_for_text gives for the character a key types (EuroSign is filed under
  // U+20AC's keysym too). Keypad keys are left out.
  std::unordered_map<unsigned long, KeyPlace> places;
  std::uint32_t shift = 0;    // a key that sets Shift; 0: none
  std::uint32_t level3 = 0;   // a key that selects the third level; 0: none
  std::uint32_t control = 0;  // a key that sets Control; 0: none
};

// Reads `group` of `keymap` with no modifier locked. A keysym found in several places keeps the
// one with the fewest modifiers, then the lowest code. Each place is checked under every set of
// modifiers the keymap's keys can lock.
LayoutKeys read_layout_keys(xkb_keymap* keymap, xkb_layout_index_t group);

}  // namespace sayo::paste
