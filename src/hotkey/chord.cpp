#include "hotkey/chord.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <vector>

namespace sayo::hotkey {
namespace {

struct KeyName {
  std::string_view code;
  std::string_view keysym;
};

// Named keys beyond letters, digits and function keys.
constexpr std::array kNamedKeys = {
    KeyName{"Semicolon", "semicolon"},       KeyName{"Comma", "comma"},
    KeyName{"Period", "period"},             KeyName{"Slash", "slash"},
    KeyName{"Backquote", "grave"},           KeyName{"Minus", "minus"},
    KeyName{"Equal", "equal"},               KeyName{"BracketLeft", "bracketleft"},
    KeyName{"BracketRight", "bracketright"}, KeyName{"Backslash", "backslash"},
    KeyName{"Quote", "apostrophe"},          KeyName{"Space", "space"},
    KeyName{"Tab", "Tab"},                   KeyName{"Enter", "Return"},
    KeyName{"Backspace", "BackSpace"},       KeyName{"Escape", "Escape"},
    KeyName{"ArrowUp", "Up"},                KeyName{"ArrowDown", "Down"},
    KeyName{"ArrowLeft", "Left"},            KeyName{"ArrowRight", "Right"},
    KeyName{"Home", "Home"},                 KeyName{"End", "End"},
    KeyName{"PageUp", "Prior"},              KeyName{"PageDown", "Next"},
    KeyName{"Insert", "Insert"},             KeyName{"Delete", "Delete"},
    KeyName{"PrintScreen", "Print"},         KeyName{"ScrollLock", "Scroll_Lock"},
    KeyName{"Pause", "Pause"},               KeyName{"NumpadAdd", "KP_Add"},
    KeyName{"NumpadSubtract", "KP_Subtract"}, KeyName{"NumpadMultiply", "KP_Multiply"},
    KeyName{"NumpadDivide", "KP_Divide"},    KeyName{"NumpadDecimal", "KP_Decimal"},
    KeyName{"NumpadEnter", "KP_Enter"},      KeyName{"NumpadEqual", "KP_Equal"},
};

struct Alias {
  std::string_view alias;
  std::string_view code;
};

constexpr std::array kAliases = {
    Alias{";", "Semicolon"}, Alias{",", "Comma"},       Alias{".", "Period"},      Alias{"/", "Slash"},
    Alias{"`", "Backquote"}, Alias{"-", "Minus"},       Alias{"=", "Equal"},       Alias{"[", "BracketLeft"},
    Alias{"]", "BracketRight"}, Alias{"\\", "Backslash"}, Alias{"'", "Quote"},     Alias{"Esc", "Escape"},
    Alias{"Return", "Enter"}, Alias{"Up", "ArrowUp"},   Alias{"Down", "ArrowDown"}, Alias{"Left", "ArrowLeft"},
    Alias{"Right", "ArrowRight"}, Alias{"Del", "Delete"}, Alias{"Ins", "Insert"},
};

bool iequals(std::string_view a, std::string_view b) {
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
  if (digits.empty() || digits.size() > 2 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < lo || value > hi) return std::nullopt;
  return value;
}

std::optional<Chord> key_of(std::string_view token) {
  for (const auto& alias : kAliases) {
    if (iequals(token, alias.alias)) {
      token = alias.code;
      break;
    }
  }
  auto letter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::string_view body = token;
  if (istarts_with(token, "key") && token.size() == 4) body = token.substr(3);
  if (body.size() == 1 && letter(body[0])) {
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(body[0])));
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(body[0])));
    return Chord{0, std::string("Key") + upper, std::string(1, lower)};
  }
  body = token;
  if (istarts_with(token, "digit") && token.size() == 6) body = token.substr(5);
  if (body.size() == 1 && digit(body[0])) return Chord{0, std::string("Digit") + body[0], std::string(1, body[0])};
  if (istarts_with(token, "numpad") && token.size() == 7 && digit(token[6])) {
    return Chord{0, std::string("Numpad") + token[6], std::string("KP_") + token[6]};
  }
  if ((token[0] == 'f' || token[0] == 'F') && token.size() > 1) {
    if (auto n = small_number(token.substr(1), 1, 35)) {
      std::string name = "F";
      name += std::to_string(*n);
      return Chord{0, name, name};
    }
  }
  for (const auto& key : kNamedKeys) {
    if (iequals(token, key.code)) return Chord{0, std::string(key.code), std::string(key.keysym)};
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
  if (trim(text).empty()) return std::unexpected(std::string("empty hotkey"));
  std::vector<std::string_view> tokens;
  for (std::size_t start = 0;;) {
    const std::size_t plus = text.find('+', start);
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
      if (last) return std::unexpected("hotkey " + quoted(text) + " has no key after its modifiers");
      modifiers |= *m;
      continue;
    }
    if (!last) return std::unexpected("unknown modifier " + quoted(token) + " in hotkey " + quoted(text));
    auto key = key_of(token);
    if (!key) return std::unexpected("unknown key " + quoted(token) + " in hotkey " + quoted(text));
    key->modifiers = modifiers;
    return *key;
  }
  return std::unexpected(std::string("empty hotkey"));  // not reached: the loop ends at the last token
}

std::expected<void, std::string> validate_chord(std::string_view text) {
  auto chord = parse_chord(text);
  if (!chord) return std::unexpected(std::move(chord.error()));
  return {};
}

}  // namespace sayo::hotkey
