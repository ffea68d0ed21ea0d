// What the current keyboard layout can type, read from the XKB keymap: the key and level of
// every keysym on the active group, the keys that switch levels, and the keycodes that carry
// no symbol at all (free for the typist to borrow). Internal to the paste module; pure
// functions of a keymap copy, any thread.
#pragma once

#include <X11/XKBlib.h>

#include <bitset>
#include <unordered_map>
#include <vector>

namespace sayo::paste::keymap {

// Where a keysym is typed: its key, and whether Shift and the third level (AltGr) are held.
struct Place {
  KeyCode code = 0;
  bool shift = false;
  bool level3 = false;
};

struct Layout {
  std::unordered_map<KeySym, Place> places;
  KeyCode shift_key = 0;   // a key that sets Shift
  KeyCode level3_key = 0;  // a key that sets the third level; 0 when the layout has none
  unsigned level3_mask = 0;
};

using KeySet = std::bitset<256>;

// `xkb` needs its key types, key symbols and modifier map. `locked` is the locked modifier
// state the keys will be pressed in (Caps Lock is left out: the typist turns it off). The keys
// in `borrowed` (spare keycodes the typist has bound) are not part of the layout. A keysym
// found in several places keeps the one with the fewest modifiers, then the lowest keycode.
Layout read_layout(XkbDescPtr xkb, int group, unsigned locked, const KeySet& borrowed = {});

// Keycodes without any symbol, in keycode order, leaving out the keys in `down`.
std::vector<KeyCode> empty_keys(XkbDescPtr xkb, const KeySet& down);

// Whether `code` carries exactly `sym` on one group and one level, as the typist binds it.
bool holds_only(XkbDescPtr xkb, KeyCode code, KeySym sym);

}  // namespace sayo::paste::keymap
