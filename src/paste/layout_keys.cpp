#include "paste/layout_keys.hpp"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace sayo::paste {
namespace {

constexpr std::uint32_t kEvdevOffset = 8;

struct StateDeleter {
  void operator()(xkb_state* s) const noexcept { xkb_state_unref(s); }
};

// The first key whose first level on `group` is `sym`.
xkb_keycode_t key_for(xkb_keymap* keymap, xkb_layout_index_t group, xkb_keysym_t sym) {
  for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code) {
    const xkb_keysym_t* syms = nullptr;
    if (xkb_keymap_key_get_syms_by_level(keymap, code, group, 0, &syms) == 1 && syms[0] == sym) return code;
  }
  return 0;
}

// The keysym keysyms_for_text gives for the character `sym` types; 0 for none or a control
// character (Return and Tab are kept: they are typed as keys).
unsigned long text_keysym(xkb_keysym_t sym) {
  if (sym == XKB_KEY_Return || sym == XKB_KEY_Tab) return sym;
  if (sym >= XKB_KEY_KP_Space && sym <= XKB_KEY_KP_9) return 0;
  const std::uint32_t cp = xkb_keysym_to_utf32(sym);
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return 0;
  return cp < 0x100 ? cp : (0x01000000UL | cp);
}

using StatePtr = std::unique_ptr<xkb_state, StateDeleter>;

// A state on `group` with `locked` modifiers locked and the keys `shift` and `level3` (0: none) held.
StatePtr state_for(xkb_keymap* keymap, xkb_layout_index_t group, xkb_mod_mask_t locked, xkb_keycode_t shift,
                   xkb_keycode_t level3) {
  StatePtr state(xkb_state_new(keymap));
  if (!state) return state;
  xkb_state_update_mask(state.get(), 0, 0, locked, 0, 0, group);
  if (shift) xkb_state_update_key(state.get(), shift, XKB_KEY_DOWN);
  if (level3) xkb_state_update_key(state.get(), level3, XKB_KEY_DOWN);
  return state;
}

// Every set of modifiers the keymap's keys can leave locked, alone and together: each key
// pressed and released on a fresh state, alone and while a modifier key is held (Shift+Caps Lock
// may lock Shift; two level choosers together may lock their level).
std::vector<xkb_mod_mask_t> lockable_sets(xkb_keymap* keymap, xkb_layout_index_t group) {
  const xkb_keycode_t first = xkb_keymap_min_keycode(keymap);
  const xkb_keycode_t last = xkb_keymap_max_keycode(keymap);
  std::vector<xkb_keycode_t> held{0};  // 0: none
  for (xkb_keycode_t code = first; code <= last; ++code) {
    StatePtr state = state_for(keymap, group, 0, 0, 0);
    if (state && (xkb_state_update_key(state.get(), code, XKB_KEY_DOWN) & XKB_STATE_MODS_DEPRESSED)) held.push_back(code);
  }
  std::vector<xkb_mod_mask_t> single;
  for (const xkb_keycode_t with : held) {
    for (xkb_keycode_t code = first; code <= last; ++code) {
      if (code == with) continue;
      StatePtr state = state_for(keymap, group, 0, with, 0);
      if (!state) continue;
      xkb_state_update_key(state.get(), code, XKB_KEY_DOWN);
      xkb_state_update_key(state.get(), code, XKB_KEY_UP);
      const xkb_mod_mask_t locked = xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_LOCKED);
      if (locked && std::find(single.begin(), single.end(), locked) == single.end()) single.push_back(locked);
    }
  }
  constexpr std::size_t kMostKinds = 8;  // layouts have two or three
  if (single.size() > kMostKinds) single.resize(kMostKinds);
  std::vector<xkb_mod_mask_t> sets;
  for (std::uint32_t pick = 1; pick < (1u << single.size()); ++pick) {
    xkb_mod_mask_t set = 0;
    for (std::size_t k = 0; k < single.size(); ++k) {
      if (pick & (1u << k)) set |= single[k];
    }
    if (std::find(sets.begin(), sets.end(), set) == sets.end()) sets.push_back(set);
  }
  return sets;
}

}  // namespace

LayoutKeys read_layout_keys(xkb_keymap* keymap, xkb_layout_index_t group) {
  LayoutKeys out;
  const xkb_keycode_t shift = key_for(keymap, group, XKB_KEY_Shift_L);
  const xkb_keycode_t level3 = key_for(keymap, group, XKB_KEY_ISO_Level3_Shift);
  const xkb_keycode_t control = key_for(keymap, group, XKB_KEY_Control_L);
  out.shift = shift ? shift - kEvdevOffset : 0;
  out.level3 = level3 ? level3 - kEvdevOffset : 0;
  out.control = control ? control - kEvdevOffset : 0;

  // Each combination of level keys held, as the compositor's own state would have them, in
  // order of preference.
  struct Combo {
    bool shift, level3;
  };
  constexpr Combo kCombos[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const Combo combo : kCombos) {
    if ((combo.shift && !shift) || (combo.level3 && !level3)) continue;
    std::unique_ptr<xkb_state, StateDeleter> state(xkb_state_new(keymap));
    if (!state) continue;
    xkb_state_update_mask(state.get(), 0, 0, 0, 0, 0, group);
    if (combo.shift) xkb_state_update_key(state.get(), shift, XKB_KEY_DOWN);
    if (combo.level3) xkb_state_update_key(state.get(), level3, XKB_KEY_DOWN);
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code) {
      if (code == shift || code == level3 || code < kEvdevOffset) continue;
      const unsigned long sym = text_keysym(xkb_state_key_get_one_sym(state.get(), code));
      if (sym == 0) continue;
      out.places.try_emplace(sym, KeyPlace{code - kEvdevOffset, combo.shift, combo.level3});
    }
  }
  for (const xkb_mod_mask_t locked : lockable_sets(keymap, group)) {
    for (auto& [sym, place] : out.places) {
      if (!place.same_under_locks) continue;
      StatePtr state =
          state_for(keymap, group, locked, place.shift ? shift : 0, place.level3 ? level3 : 0);
      const xkb_keycode_t code = place.code + kEvdevOffset;
      place.same_under_locks = state && text_keysym(xkb_state_key_get_one_sym(state.get(), code)) == sym;
    }
  }
  return out;
}

}  // namespace sayo::paste
