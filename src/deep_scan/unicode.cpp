/*
 * Decodes UTF-8 and answers character questions, using ICU for everything beyond ASCII. decode_at
 * yields a code point and the bytes it took; char_count and trim advance by that size, which is at
 * least 1 even for malformed input, so their loops end. The class tests settle ASCII by range
 * comparison and ask ICU's property tables otherwise. to_lower handles ASCII text itself and sends
 * other text through one shared case map, created on first need.
 */
#include "deep_scan/unicode.hpp"

#include <memory>

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>

namespace sayo::unicode {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

struct CaseMapClose {
  void operator()(UCaseMap* map) const noexcept { ucasemap_close(map); }
};
using CaseMapPtr = std::unique_ptr<UCaseMap, CaseMapClose>;

// The root locale: no language-specific rules (no Turkish dotless i), as the plain Unicode
// mapping. Only read after creation, so one map serves every thread.
const UCaseMap* root_case_map() {
  // Initialised once, even when several threads arrive together. A failed open is remembered as
  // null and not retried, and to_lower then changes ASCII letters only.
  static const CaseMapPtr map = [] {
    UErrorCode status = U_ZERO_ERROR;
    CaseMapPtr created(ucasemap_open("", 0, &status));
    if (U_FAILURE(status)) created.reset();
    return created;
  }();
  return map.get();
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

Decoded decode_at(std::string_view text, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t need = 0;
  char32_t ch = 0;
  char32_t min = 0;
  // Lead bytes C0 and C1 could only start overlong forms, and those above F4 only values past
  // U+10FFFF. `min` is the smallest code point that needs the chosen length.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, ch = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, ch = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, ch = b0 & 0x07, min = 0x10000;
  } else {
    return {kReplacement, 1};
  }
  // pos + need is the index of the last byte, so a sequence cut off by the end of the text is
  // rejected before any read past it.
  if (pos + need >= text.size()) return {kReplacement, 1};
  for (std::size_t i = 1; i <= need; ++i) {
    const auto b = static_cast<unsigned char>(text[pos + i]);
    if (!is_continuation(b)) return {kReplacement, 1};
    // For C3 A9, ch starts as 3 and becomes (3 << 6) | 0x29 = 0xE9.
    ch = (ch << 6) | (b & 0x3F);
  }
  // Rejects overlong forms (E0 80 80 gives 0, below 0x800), values past the Unicode range and
  // surrogates (ED A0 80 gives D800).
  if (ch < min || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) return {kReplacement, 1};
  return {ch, need + 1};
}

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == U' ' || (c >= 0x09 && c <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_lowercase(char32_t c) {
  if (c < 0x80) return c >= U'a' && c <= U'z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE);
}

bool is_uppercase(char32_t c) {
  if (c < 0x80) return c >= U'A' && c <= U'Z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return is_alphabetic(c) || is_ascii_digit(c);
  if (is_alphabetic(c)) return true;
  const auto type = u_charType(static_cast<UChar32>(c));
  // Accepts numbers that are not alphabetic, such as a superscript two.
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); pos += decode_at(text, pos).size) ++count;
  return count;
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Decoded d = decode_at(text, begin);
    if (!is_white_space(d.ch)) break;
    begin += d.size;
  }
  // Scan forward to find the end of the last non-space character, so multi-byte characters
  // are never cut.
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < text.size();) {
    const Decoded d = decode_at(text, pos);
    pos += d.size;
    // Inner spaces are kept because a later non-space moves `end` past them; text of only white
    // space gives an empty slice.
    if (!is_white_space(d.ch)) end = pos;
  }
  return text.substr(begin, end - begin);
}

std::string to_lower(std::string_view text) {
  bool ascii = true;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii || root_case_map() == nullptr) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  // Lower-casing can lengthen text: U+0130 takes two bytes and becomes three.
  std::string out(text.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t written =
        ucasemap_utf8ToLower(root_case_map(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                             static_cast<int32_t>(text.size()), &status);
    // Checked before U_FAILURE, which also counts an overflow as failure. ICU reports the length
    // needed, so the second attempt has a buffer of that size.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(written), '\0');
      continue;
    }
    if (U_FAILURE(status)) break;
    out.resize(static_cast<std::size_t>(written));
    return out;
  }
  // ICU refused the text (it cannot, for valid input): keep ASCII lower-casing at least.
  std::string fallback(text);
  for (char& c : fallback) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return fallback;
}

}  // namespace sayo::unicode
