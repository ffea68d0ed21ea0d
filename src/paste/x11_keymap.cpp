#include "paste/x11_keymap.hpp"

#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>

namespace sayo::paste::keymap {
namespace {

// The shift level a key's type gives for a modifier state.
int level_of(XkbKeyTypePtr type, unsigned mods) {
  const unsigned relevant = mods & type->mods.mask;
  for (int e = 0; e < type->map_count; ++e) {
    const XkbKTMapEntryRec& entry = type->map[e];
    if (entry.active && entry.mods.mask == relevant) return entry.level;
  }
  return 0;
}

// The first key whose first level on `group` is `sym`, with the modifier it sets.
std::pair<KeyCode, unsigned> modifier_key(XkbDescPtr xkb, int group, KeySym sym) {
  std::pair<KeyCode, unsigned> found{0, 0};
  for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
    if (group >= XkbKeyNumGroups(xkb, code) || XkbKeySymEntry(xkb, code, 0, group) != sym) continue;
    const unsigned mask = xkb->map->modmap ? xkb->map->modmap[code] : 0;
    if (found.first == 0 || (found.second == 0 && mask != 0)) found = {static_cast<KeyCode>(code), mask};
    if (mask != 0) break;
  }
  return found;
}

// The keysym keysyms_for_text gives for the character a layout keysym types (EuroSign gives
// U+20AC's), or NoSymbol when it types none or a control character. Keypad keys are left
// out: some programs read them as keypad keys rather than as the characters on them.
KeySym text_keysym(KeySym sym) {
  if (sym >= XK_KP_Space && sym <= XK_KP_9) return NoSymbol;
  const std::uint32_t cp = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(sym));
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return NoSymbol;
  return cp < 0x100 ? cp : (0x01000000UL | cp);
}

}  // namespace

Layout read_layout(XkbDescPtr xkb, int group, unsigned locked, const KeySet& borrowed) {
  Layout layout;
  layout.shift_key = modifier_key(xkb, group, XK_Shift_L).first;
  if (layout.shift_key == 0) layout.shift_key = modifier_key(xkb, group, XK_Shift_R).first;
  const auto [level3_key, level3_mask] = modifier_key(xkb, group, XK_ISO_Level3_Shift);
  if (level3_mask != 0) {
    layout.level3_key = level3_key;
    layout.level3_mask = level3_mask;
  }

  // Num Lock and the like stay as they are while typing; Caps Lock is off.
  const unsigned base = locked & ~static_cast<unsigned>(LockMask);
  struct Combo {
    bool shift, level3;
  };
  constexpr Combo kCombos[] = {{false, false}, {true, false}, {false, true}, {true, true}};  // by preference
  std::unordered_map<KeySym, int> rank;
  for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
    if (group >= XkbKeyNumGroups(xkb, code) || borrowed.test(static_cast<std::size_t>(code))) continue;
    const XkbKeyTypePtr type = XkbKeyKeyType(xkb, code, group);
    const int width = XkbKeyGroupWidth(xkb, code, group);
    for (int c = 0; c < 4; ++c) {
      const Combo combo = kCombos[c];
      if (combo.level3 && layout.level3_mask == 0) continue;
      if (combo.shift && layout.shift_key == 0) continue;
      const unsigned mods = base | (combo.shift ? ShiftMask : 0u) | (combo.level3 ? layout.level3_mask : 0u);
      const int level = level_of(type, mods);
      if (level >= width) continue;
      const KeySym sym = XkbKeySymEntry(xkb, code, level, group);
      if (sym == NoSymbol) continue;
      const Place place{static_cast<KeyCode>(code), combo.shift, combo.level3};
      for (KeySym as : {sym, text_keysym(sym)}) {
        if (as == NoSymbol) continue;
        auto [it, added] = rank.try_emplace(as, c);
        if (added || c < it->second) {
          it->second = c;
          layout.places[as] = place;
        }
      }
    }
  }
  return layout;
}

std::vector<KeyCode> empty_keys(XkbDescPtr xkb, const KeySet& down) {
  std::vector<KeyCode> out;
  for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
    if (XkbKeyNumSyms(xkb, code) == 0 && !down.test(static_cast<std::size_t>(code))) {
      out.push_back(static_cast<KeyCode>(code));
    }
  }
  return out;
}

bool holds_only(XkbDescPtr xkb, KeyCode code, KeySym sym) {
  if (code < xkb->min_key_code || code > xkb->max_key_code) return false;
  return XkbKeyNumGroups(xkb, code) == 1 && XkbKeyGroupWidth(xkb, code, 0) == 1 && XkbKeySymEntry(xkb, code, 0, 0) == sym;
}

}  // namespace sayo::paste::keymap
