/*
 * Turns hotkey text into a modifier mask, a canonical key name and a Linux input code. parse_chord
 * splits the text at '+', trims each part and reads all but the last as modifiers; the last goes
 * to key_of, which resolves short forms and then tries letters, digits, keypad digits, function
 * keys and named keys in turn. Everything works on views into the caller's text, and only the
 * resulting chord or error text owns its strings.
 */
#include "hotkey/chord.hpp"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <vector>

namespace sayo::hotkey {
namespace {

// The spelling of code is what ends up in Chord::key, so changing it changes the canonical name.
struct KeyName {
  std::string_view code;
  std::uint16_t evdev;
};

// Named keys beyond letters, digits and function keys.
constexpr std::array kNamedKeys = {
    KeyName{"Semicolon", KEY_SEMICOLON},     KeyName{"Comma", KEY_COMMA},
    KeyName{"Period", KEY_DOT},              KeyName{"Slash", KEY_SLASH},
    KeyName{"Backquote", KEY_GRAVE},         KeyName{"Minus", KEY_MINUS},
    KeyName{"Equal", KEY_EQUAL},             KeyName{"BracketLeft", KEY_LEFTBRACE},
    KeyName{"BracketRight", KEY_RIGHTBRACE}, KeyName{"Backslash", KEY_BACKSLASH},
    KeyName{"Quote", KEY_APOSTROPHE},        KeyName{"IntlBackslash", KEY_102ND},
    KeyName{"Space", KEY_SPACE},             KeyName{"Tab", KEY_TAB},
    KeyName{"Enter", KEY_ENTER},             KeyName{"Backspace", KEY_BACKSPACE},
    KeyName{"Escape", KEY_ESC},              KeyName{"ArrowUp", KEY_UP},
    KeyName{"ArrowDown", KEY_DOWN},          KeyName{"ArrowLeft", KEY_LEFT},
    KeyName{"ArrowRight", KEY_RIGHT},        KeyName{"Home", KEY_HOME},
    KeyName{"End", KEY_END},                 KeyName{"PageUp", KEY_PAGEUP},
    KeyName{"PageDown", KEY_PAGEDOWN},       KeyName{"Insert", KEY_INSERT},
    KeyName{"Delete", KEY_DELETE},           KeyName{"PrintScreen", KEY_SYSRQ},
    KeyName{"ScrollLock", KEY_SCROLLLOCK},   KeyName{"Pause", KEY_PAUSE},
    KeyName{"NumpadAdd", KEY_KPPLUS},        KeyName{"NumpadSubtract", KEY_KPMINUS},
    KeyName{"NumpadMultiply", KEY_KPASTERISK}, KeyName{"NumpadDivide", KEY_KPSLASH},
    KeyName{"NumpadDecimal", KEY_KPDOT},     KeyName{"NumpadEnter", KEY_KPENTER},
    KeyName{"NumpadEqual", KEY_KPEQUAL},
};

// Letters A to Z, digits 0 to 9, keypad digits 0 to 9 and F1 to F24 by their position.
constexpr std::array<std::uint16_t, 26> kLetters = {
    KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I, KEY_J, KEY_K, KEY_L, KEY_M,
    KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R, KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
// Indexed by the digit's value, so KEY_0 comes first although Linux numbers it after KEY_9.
constexpr std::array<std::uint16_t, 10> kDigits = {KEY_0, KEY_1, KEY_2, KEY_3, KEY_4,
                                                   KEY_5, KEY_6, KEY_7, KEY_8, KEY_9};
constexpr std::array<std::uint16_t, 10> kKeypadDigits = {KEY_KP0, KEY_KP1, KEY_KP2, KEY_KP3, KEY_KP4,
                                                         KEY_KP5, KEY_KP6, KEY_KP7, KEY_KP8, KEY_KP9};
// Listed one by one because the Linux codes are not consecutive, for example between F10 and F11;
// F1 sits at index 0.
constexpr std::array<std::uint16_t, 24> kFunctionKeys = {
    KEY_F1,  KEY_F2,  KEY_F3,  KEY_F4,  KEY_F5,  KEY_F6,  KEY_F7,  KEY_F8,  KEY_F9,  KEY_F10, KEY_F11, KEY_F12,
    KEY_F13, KEY_F14, KEY_F15, KEY_F16, KEY_F17, KEY_F18, KEY_F19, KEY_F20, KEY_F21, KEY_F22, KEY_F23, KEY_F24};

struct Alias {
  std::string_view alias;
  std::string_view code;
};

// Each code here must be a name that key_of recognises later. There can be no entry for "+", since
// it separates the parts and never reaches a token.
constexpr std::array kAliases = {
    Alias{";", "Semicolon"}, Alias{",", "Comma"},       Alias{".", "Period"},      Alias{"/", "Slash"},
    Alias{"`", "Backquote"}, Alias{"-", "Minus"},       Alias{"=", "Equal"},       Alias{"[", "BracketLeft"},
    Alias{"]", "BracketRight"}, Alias{"\\", "Backslash"}, Alias{"'", "Quote"},     Alias{"Esc", "Escape"},
    Alias{"Return", "Enter"}, Alias{"Up", "ArrowUp"},   Alias{"Down", "ArrowDown"}, Alias{"Left", "ArrowLeft"},
    Alias{"Right", "ArrowRight"}, Alias{"Del", "Delete"}, Alias{"Ins", "Insert"},
};

bool iequals(std::string_view a, std::string_view b) {
  // Sizes are compared first because std::equal with three iterators would otherwise read past a
  // shorter b. The casts keep std::tolower defined for negative chars.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Matches whole tokens only. "cmdorctrl" gives Ctrl while plain "cmd" gives Super, so the two are
// not interchangeable.
std::optional<std::uint8_t> modifier_of(std::string_view token) {
  for (auto name : {"ctrl", "control", "cmdorctrl", "commandorcontrol"}) {
    if (iequals(token, name)) return kCtrl;
  }
  if (iequals(token, "shift")) return kShift;
  for (auto name : {"alt", "option"}) {
    if (iequals(token, name)) return kAlt;
  }
  for (auto name : {"super", "meta", "cmd", "command"}) {
    if (iequals(token, name)) return kSuper;
  }
  return std::nullopt;
}

// A number in [lo, hi] written without a leading zero.
std::optional<int> small_number(std::string_view digits, int lo, int hi) {
  // At most two characters are read, so the value cannot overflow. "5" and "12" pass, while "05"
  // and "100" are refused.
  if (digits.empty() || digits.size() > 2 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < lo || value > hi) return std::nullopt;
  return value;
}

// The token must not be empty, since its first character is read without a check; parse_chord
// rejects empty parts beforehand. The returned chord has no modifiers yet.
std::optional<Chord> key_of(std::string_view token) {
  for (const auto& alias : kAliases) {
    if (iequals(token, alias.alias)) {
      // Swapping in the full name lets the lookup below handle it, so "esc" ends up as "Escape".
      token = alias.code;
      break;
    }
  }
  auto letter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::string_view body = token;
  // Both "KeyC" and "c" leave a one-letter body. The exact length keeps longer words that start
  // with "key" out.
  if (istarts_with(token, "key") && token.size() == 4) body = token.substr(3);
  if (body.size() == 1 && letter(body[0])) {
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(body[0])));
    // Upper case gives the canonical name and the index: 'C' - 'A' is 2, which selects KEY_C.
    return Chord{0, std::string("Key") + upper, kLetters[static_cast<std::size_t>(upper - 'A')]};
  }
  // Start again from the whole token. Otherwise "Key5" would still have the body "5" and be taken
  // for a digit.
  body = token;
  if (istarts_with(token, "digit") && token.size() == 6) body = token.substr(5);
  if (body.size() == 1 && digit(body[0])) {
    return Chord{0, std::string("Digit") + body[0], kDigits[static_cast<std::size_t>(body[0] - '0')]};
  }
  // Only a single digit after "numpad" is handled here; names such as "NumpadAdd" fall through to
  // the named keys.
  if (istarts_with(token, "numpad") && token.size() == 7 && digit(token[6])) {
    return Chord{0, std::string("Numpad") + token[6], kKeypadDigits[static_cast<std::size_t>(token[6] - '0')]};
  }
  // A lone "f" has already been returned as the letter, so digits are expected to follow here.
  if ((token[0] == 'f' || token[0] == 'F') && token.size() > 1) {
    if (auto n = small_number(token.substr(1), 1, 35)) {
      std::string name = "F";
      name += std::to_string(*n);
      // F24 takes index 23, the last entry. F25 to F35 are valid names but get code 0, and the
      // limit also keeps the index inside the table.
      const std::uint16_t evdev = *n <= 24 ? kFunctionKeys[static_cast<std::size_t>(*n - 1)] : 0;
      return Chord{0, name, evdev};
    }
  }
  for (const auto& key : kNamedKeys) {
    // Returns the table's spelling rather than the user's, so differently typed forms of one key
    // compare equal.
    if (iequals(token, key.code)) return Chord{0, std::string(key.code), key.evdev};
  }
  return std::nullopt;
}

// Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict, falsely) on "literal" + string.
std::string quoted(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  out += s;
  out += '"';
  return out;
}

}  // namespace

std::expected<Chord, std::string> parse_chord(std::string_view text) {
  // Blank text gets its own message; without this it would be reported as having an empty part.
  if (trim(text).empty()) return std::unexpected(std::string("empty hotkey"));
  std::vector<std::string_view> tokens;
  for (std::size_t start = 0;;) {
    const std::size_t plus = text.find('+', start);
    // For "Ctrl + A" the plus is at 5: "Ctrl " is trimmed to "Ctrl", then start becomes 6 and " A"
    // gives "A". A trailing plus leaves start at the end of the text, where substr returns an
    // empty token that is rejected below.
    tokens.push_back(trim(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  std::uint8_t modifiers = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string_view token = tokens[i];
    if (token.empty()) return std::unexpected("hotkey " + quoted(text) + " has an empty part");
    const bool last = i + 1 == tokens.size();
    if (auto m = modifier_of(token)) {
      // A modifier cannot serve as the key, so "Ctrl+Shift" is refused.
      if (last) return std::unexpected("hotkey " + quoted(text) + " has no key after its modifiers");
      // Bits are combined, so order and repetition make no difference: Ctrl and Shift give 1 | 2 =
      // 3, and a second Ctrl changes nothing.
      modifiers |= *m;
      continue;
    }
    // This also limits a chord to one key: in "A+B" the "A" is reported as an unknown modifier.
    if (!last) return std::unexpected("unknown modifier " + quoted(token) + " in hotkey " + quoted(text));
    auto key = key_of(token);
    if (!key) return std::unexpected("unknown key " + quoted(token) + " in hotkey " + quoted(text));
    key->modifiers = modifiers;
    return *key;
  }
  return std::unexpected(std::string("empty hotkey"));  // not reached: the loop ends at the last token
}

// Runs the full parser and drops the chord, so it accepts exactly what parse_chord accepts, with
// the same error texts.
std::expected<void, std::string> validate_chord(std::string_view text) {
  auto chord = parse_chord(text);
  if (!chord) return std::unexpected(std::move(chord.error()));
  return {};
}

}  // namespace sayo::hotkey
