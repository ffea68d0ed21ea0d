#include "paste/keysyms.hpp"

#include <xkbcommon/xkbcommon.h>

#include <string>

namespace sayo::paste {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One code point from the front of `s`; malformed or overlong sequences and surrogates give
// U+FFFD and consume one byte.
char32_t next_code_point(std::string_view& s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    s.remove_prefix(1);
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, minimum = 0x10000;
  }
  if (length == 0 || s.size() < length) {
    s.remove_prefix(1);
    return kReplacement;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) {
      s.remove_prefix(1);
      return kReplacement;
    }
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    s.remove_prefix(1);
    return kReplacement;
  }
  s.remove_prefix(length);
  return cp;
}

}  // namespace

std::vector<unsigned long> keysyms_for_text(std::string_view utf8) {
  std::vector<unsigned long> out;
  out.reserve(utf8.size());
  bool after_cr = false;
  while (!utf8.empty()) {
    const char32_t cp = next_code_point(utf8);
    const bool cr = cp == U'\r';
    if (cp == U'\n' && after_cr) {
      after_cr = false;
      continue;  // the Return of "\r\n" was typed for its "\r"
    }
    after_cr = cr;
    if (cp == U'\n' || cr) {
      out.push_back(XKB_KEY_Return);
    } else if (cp == U'\t') {
      out.push_back(XKB_KEY_Tab);
    } else if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
      continue;  // other control characters have no key
    } else if (cp < 0x100) {
      out.push_back(cp);  // Latin-1 keysyms are the code points
    } else {
      out.push_back(0x01000000UL | cp);  // the Unicode keysym range
    }
  }
  return out;
}

std::string text_of_keysym(unsigned long keysym) {
  if (keysym == XKB_KEY_Return) return "\n";
  if (keysym == XKB_KEY_Tab) return "\t";
  char utf8[8] = {};
  const int size = xkb_keysym_to_utf8(static_cast<xkb_keysym_t>(keysym), utf8, sizeof utf8);
  return size > 1 ? std::string(utf8, static_cast<std::size_t>(size - 1)) : std::string();
}

}  // namespace sayo::paste
