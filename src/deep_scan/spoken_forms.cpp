#include <algorithm>

#include "deep_scan/deep_scan.hpp"
#include "deep_scan/unicode.hpp"

namespace sayo::deep_scan {

std::vector<std::string_view> split_letters_digits(std::string_view segment) {
  std::vector<std::string_view> parts;
  if (segment.empty()) return parts;
  // Digits are ASCII and never a byte of a longer UTF-8 character, so bytes decide.
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t start = 0;
  for (std::size_t i = 1; i < segment.size(); ++i) {
    if (is_digit(segment[i]) != is_digit(segment[i - 1])) {
      parts.push_back(segment.substr(start, i - start));
      start = i;
    }
  }
  parts.push_back(segment.substr(start));
  return parts;
}

std::vector<std::string> spoken_forms_for(std::string_view written_form) {
  std::vector<std::string> tokens;
  for (std::string_view piece : words(written_form)) {
    for (std::string_view segment : camel_segments(piece)) {
      for (std::string_view part : split_letters_digits(segment)) {
        std::string token = unicode::to_lower(part);
        if (!token.empty()) tokens.push_back(std::move(token));
      }
    }
  }
  std::vector<std::string> result;
  if (tokens.size() < 2) return result;  // a plain word has no spoken variant of its own

  const std::string lowered = unicode::to_lower(written_form);
  auto join_from = [&](std::string head, std::size_t from) {
    for (std::size_t i = from; i < tokens.size(); ++i) {
      head += ' ';
      head += tokens[i];
    }
    return head;
  };

  std::string spaced = join_from(tokens[0], 1);
  if (spaced != lowered) result.push_back(std::move(spaced));

  if (unicode::char_count(tokens[0]) == 1) {
    // A leading single letter is often said together with the next word: eSIM -> "esim".
    std::string fused = join_from(tokens[0] + tokens[1], 2);
    if (fused != lowered && std::find(result.begin(), result.end(), fused) == result.end()) {
      result.push_back(std::move(fused));
    }
  }
  return result;
}

}  // namespace sayo::deep_scan
