#include <algorithm>
#include <vector>

#include "deep_scan/deep_scan.hpp"
#include "deep_scan/unicode.hpp"

namespace sayo::deep_scan {

using unicode::decode_at;

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '_' || text[i] == '-' || text[i] == '.' || text[i] == '$') {
      if (i > start) pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return pieces;
}

std::vector<std::string_view> camel_segments(std::string_view word) {
  std::vector<std::string_view> segments;
  if (word.empty()) return segments;
  // A window of the character c, the next one n and the one after it; no copy of the word.
  std::size_t start = 0;
  std::size_t pos = 0;
  auto c = decode_at(word, 0);
  while (pos + c.size < word.size()) {
    const std::size_t next = pos + c.size;
    const auto n = decode_at(word, next);
    bool boundary = (unicode::is_lowercase(c.ch) && unicode::is_uppercase(n.ch)) ||
                    (unicode::is_ascii_digit(c.ch) && unicode::is_alphabetic(n.ch));
    if (!boundary && next + n.size < word.size() && unicode::is_uppercase(c.ch) && unicode::is_uppercase(n.ch)) {
      // The last capital of an acronym starts the next word: HTTPServer -> HTTP, Server.
      boundary = unicode::is_lowercase(decode_at(word, next + n.size).ch);
    }
    if (boundary) {
      segments.push_back(word.substr(start, next - start));
      start = next;
    }
    pos = next;
    c = n;
  }
  segments.push_back(word.substr(start));
  return segments;
}

bool candidate(std::string_view word) {
  std::size_t count = 0;
  std::size_t letters = 0;
  bool digit = false;
  for (std::size_t pos = 0; pos < word.size();) {
    const auto d = decode_at(word, pos);
    pos += d.size;
    ++count;
    if (unicode::is_alphabetic(d.ch)) ++letters;
    if (unicode::is_ascii_digit(d.ch)) digit = true;
  }
  if (count < 3 || count > 64) return false;
  if (letters < 2 || letters * 2 < count) return false;
  if (count > 20 && digit) return false;
  if (is_stop_word(word)) return false;
  return !is_code_keyword(word);
}

bool has_internal_structure(std::string_view word) {
  if (word.empty()) return false;
  const auto first = decode_at(word, 0);
  bool rest_all_caps = true;    // every character after the first is uppercase or a digit
  bool rest_has_upper = false;
  bool digit = unicode::is_ascii_digit(first.ch);
  std::size_t rest_count = 0;
  for (std::size_t pos = first.size; pos < word.size();) {
    const auto d = decode_at(word, pos);
    pos += d.size;
    ++rest_count;
    const bool upper = unicode::is_uppercase(d.ch);
    const bool is_digit = unicode::is_ascii_digit(d.ch);
    rest_has_upper = rest_has_upper || upper;
    digit = digit || is_digit;
    if (!upper && !is_digit) rest_all_caps = false;
  }
  if (unicode::is_uppercase(first.ch) && rest_all_caps) {
    // API, X11 and AB1 are acronyms; ID, UI and OK are too short to tell, A1 has a digit.
    return rest_count >= 2 || digit;
  }
  return rest_has_upper || digit;
}

}  // namespace sayo::deep_scan
