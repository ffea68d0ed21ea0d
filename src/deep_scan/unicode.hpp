// Unicode text rules of the project-terms side, on UTF-8 text: character classes by the Unicode
// character database (ICU), trimming of White_Space, full lower-casing, character counts.
// Pure functions; any thread. Invalid UTF-8 bytes decode as U+FFFD, one byte at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sayo::unicode {

struct Decoded {
  char32_t ch;
  std::size_t size;  // bytes taken from the input (1 to 4)
};

// Decodes the character at text[pos]; pos must be inside text.
Decoded decode_at(std::string_view text, std::size_t pos);

bool is_alphabetic(char32_t c);    // Alphabetic property
bool is_white_space(char32_t c);   // White_Space property
bool is_lowercase(char32_t c);     // Lowercase property
bool is_uppercase(char32_t c);     // Uppercase property
bool is_alphanumeric(char32_t c);  // Alphabetic, or general category Nd, Nl or No
inline bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// Unicode scalar values in the text.
std::size_t char_count(std::string_view text);

// The text without leading and trailing White_Space characters (a slice of the input).
std::string_view trim(std::string_view text);

// The full Unicode lower-case mapping of the whole text (context-sensitive final sigma and
// one-to-many mappings included).
std::string to_lower(std::string_view text);

}  // namespace sayo::unicode
