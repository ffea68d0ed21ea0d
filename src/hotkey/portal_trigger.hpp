// The GlobalShortcuts portal's preferred trigger for a chord: the shortcuts specification's
// syntax ("CTRL+SHIFT+semicolon": modifiers CTRL, ALT, SHIFT, LOGO, then an xkb keysym name),
// the key named by what the chord's physical key types on the session's keyboard layout.
// Pure functions (xkbcommon compiles the layout), any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "display/session.hpp"
#include "hotkey/chord.hpp"

namespace sayo::hotkey {

// An XKB layout by its rule names; empty parts take xkbcommon's defaults (XKB_DEFAULT_*).
struct KeymapNames {
  std::string model;
  std::string layout;
  std::string variant;
  std::string options;
  bool operator==(const KeymapNames&) const = default;
};

enum class TriggerStyle {
  // The portal documentation's form: "CTRL+SHIFT+semicolon".
  standard,
  // Plasma 5.27 matches a trigger by the keysym the keys give after Shift: Shift on a key
  // whose shifted symbol is another symbol (not the capital of a letter) is written as that
  // symbol without SHIFT ("CTRL+colon"); letters keep SHIFT ("CTRL+SHIFT+k").
  keysym_after_shift,
};

// The layout the session types with: on KDE the first layout of kxkbrc (in `config_home`),
// elsewhere the defaults.
KeymapNames session_keymap(const display::SessionInfo& session, const std::filesystem::path& config_home);

// The trigger, or why there is none ("key F13 has no symbol on this keyboard layout").
std::expected<std::string, std::string> portal_trigger(const Chord& chord, const KeymapNames& keymap,
                                                       TriggerStyle style);

}  // namespace sayo::hotkey
