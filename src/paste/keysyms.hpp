// The keysyms a text is typed with, shared by every typist: one per character, with line ends
// and tabs as their keys. Pure functions, any thread.
#pragma once

#include <string_view>
#include <vector>

namespace sayo::paste {

// The keysyms that type `utf8`: "\n", "\r\n" and a lone "\r" are Return, "\t" is Tab, other
// control characters are skipped, invalid UTF-8 types U+FFFD. A character's keysym is its
// Latin-1 code point, or 0x01000000 plus its code point above that.
std::vector<unsigned long> keysyms_for_text(std::string_view utf8);

// The UTF-8 text a keysym of keysyms_for_text types (Return: "\n", Tab: "\t").
std::string text_of_keysym(unsigned long keysym);

}  // namespace sayo::paste
