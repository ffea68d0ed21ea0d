/*
 * Builds a portal trigger in two steps: session_keymap picks the layout names, then portal_trigger
 * compiles that layout and looks up what the chord's physical key gives on it. The key's name
 * comes from the layout, so the same chord can yield different text on different layouts. Nothing
 * is kept between calls: each lookup compiles its own keymap and frees it on return. Failures come
 * back as text.
 */
#include "hotkey/portal_trigger.hpp"

#include <xkbcommon/xkbcommon.h>

#include <fstream>
#include <memory>
#include <string_view>

namespace sayo::hotkey {
namespace {

constexpr int kEvdevOffset = 8;  // xkb keycode = Linux input code + 8

struct ContextDeleter {
  void operator()(xkb_context* c) const noexcept { xkb_context_unref(c); }
};
struct KeymapDeleter {
  void operator()(xkb_keymap* k) const noexcept { xkb_keymap_unref(k); }
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Without a comma the whole value is taken. An empty first entry stays empty: ",nodeadkeys" gives
// "", so the second layout's variant is not applied to the first layout.
std::string first_of_list(std::string_view list) { return std::string(trim(list.substr(0, list.find(',')))); }

// Reads the first layout group only; level 0 is the plain key and level 1 normally the shifted
// one. Where a level gives several keysyms, the first counts.
xkb_keysym_t sym_at(xkb_keymap* keymap, xkb_keycode_t code, xkb_level_index_t level) {
  const xkb_keysym_t* syms = nullptr;
  const int n = xkb_keymap_key_get_syms_by_level(keymap, code, 0, level, &syms);
  return n > 0 ? syms[0] : XKB_KEY_NoSymbol;
}

std::string name_of(xkb_keysym_t sym) {
  char name[64] = {};
  xkb_keysym_get_name(sym, name, sizeof name);
  return name;
}

// What a keypad key types with Num Lock on.
bool keypad_number(xkb_keysym_t sym) {
  return (sym >= XKB_KEY_KP_0 && sym <= XKB_KEY_KP_9) || sym == XKB_KEY_KP_Decimal || sym == XKB_KEY_KP_Separator;
}

}  // namespace

// A kxkbrc that cannot be opened yields no lines, so every name stays empty, as it does outside
// KDE. If a key is repeated, the last one wins.
KeymapNames session_keymap(const display::SessionInfo& session, const std::filesystem::path& config_home) {
  KeymapNames names;
  if (!session.desktop_is("KDE")) return names;
  std::ifstream in(config_home / "kxkbrc");
  bool in_layout = false;
  for (std::string line; std::getline(in, line);) {
    std::string_view text = trim(line);
    if (text.starts_with('[')) {
      in_layout = text == "[Layout]";
      continue;
    }
    if (!in_layout) continue;
    const auto eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim(text.substr(0, eq));
    const std::string_view value = trim(text.substr(eq + 1));
    if (key == "LayoutList") names.layout = first_of_list(value);
    else if (key == "VariantList") names.variant = first_of_list(value);
    else if (key == "Model") names.model = std::string(value);
    else if (key == "Options") names.options = std::string(value);
  }
  if (names.layout.empty()) names.variant.clear();  // a variant means nothing without its layout
  return names;
}

std::expected<std::string, std::string> portal_trigger(const Chord& chord, const KeymapNames& keymap,
                                                       TriggerStyle style) {
  std::string key;
  bool shift = chord.modifiers & kShift;
  if (chord.evdev == 0) {
    key = chord.key;  // F25 to F35: no Linux key, but xkb has the keysyms by these names
  } else {
    std::unique_ptr<xkb_context, ContextDeleter> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    if (!context) return std::unexpected(std::string("cannot read keyboard layouts"));
    // A null part makes xkbcommon use its default. The pointers borrow from `keymap`, which
    // outlives the compile call.
    auto part = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
    const xkb_rule_names names{nullptr, part(keymap.model), part(keymap.layout), part(keymap.variant),
                               part(keymap.options)};
    std::unique_ptr<xkb_keymap, KeymapDeleter> map(
        xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!map) return std::unexpected("cannot compile the keyboard layout \"" + keymap.layout + "\"");
    const auto code = static_cast<xkb_keycode_t>(chord.evdev + kEvdevOffset);
    xkb_keysym_t base = sym_at(map.get(), code, 0);
    const xkb_keysym_t shifted = sym_at(map.get(), code, 1);
    // A keypad key is named by what it types with Num Lock on: its digit, not Home or End.
    if (keypad_number(shifted) && !keypad_number(base)) base = shifted;
    if (base == XKB_KEY_NoSymbol) return std::unexpected("key " + chord.key + " has no symbol on this keyboard layout");
    // True for letters, whose upper and lower forms differ, so they keep SHIFT.
    const bool cased = xkb_keysym_to_upper(base) != base || xkb_keysym_to_lower(base) != base;
    // With Shift+1 on a US layout, base "1" becomes "exclam" and SHIFT is dropped, since the
    // symbol already implies it. A keypad digit swapped in above equals `shifted`, so it keeps
    // SHIFT: "SHIFT+KP_7".
    if (style == TriggerStyle::keysym_after_shift && shift && !cased && shifted != XKB_KEY_NoSymbol &&
        shifted != base) {
      base = shifted;
      shift = false;
    }
    key = name_of(base);
  }
  std::string trigger;
  if (chord.modifiers & kCtrl) trigger += "CTRL+";
  if (chord.modifiers & kAlt) trigger += "ALT+";
  if (shift) trigger += "SHIFT+";
  if (chord.modifiers & kSuper) trigger += "LOGO+";
  return trigger + key;
}

}  // namespace sayo::hotkey
