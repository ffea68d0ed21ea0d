#include <string_view>
#include <unordered_set>

#include "deep_scan/deep_scan.hpp"

namespace sayo::deep_scan {

namespace detail {
// Generated at build time from the Debian word lists (english_words_data.cpp).
extern const char kEnglishWords[];
extern const std::size_t kEnglishWordsSize;
}  // namespace detail

namespace {

// Built once, on first use; the entries point into the embedded text. Function-local statics
// are initialised under a one-time guard, so concurrent first callers wait for the build.
const std::unordered_set<std::string_view>& word_set() {
  static const std::unordered_set<std::string_view> set = [] {
    std::unordered_set<std::string_view> words;
    const std::string_view text = english_word_list();
    words.reserve(80'000);
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(start, end - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      words.insert(line);
      start = end + 1;
    }
    return words;
  }();
  return set;
}

}  // namespace

std::string_view english_word_list() { return {detail::kEnglishWords, detail::kEnglishWordsSize}; }

bool is_english_word(std::string_view word) {
  const auto& set = word_set();
  return is_english_word_by(word, [&set](std::string_view w) { return set.contains(w); });
}

}  // namespace sayo::deep_scan
