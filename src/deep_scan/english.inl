// The suffix rules of the English word test, over any membership function.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace sayo::deep_scan {

template <typename Contains>
bool is_english_word_by(std::string_view word, Contains&& contains) {
  if (word.empty()) return false;
  if (contains(word)) return true;

  // Each rule: suffix and what follows the stem. Every rule is tried on its own; a stem must
  // keep at least two characters.
  struct Rule {
    std::string_view suffix;
    std::string_view append;
  };
  static constexpr std::array<Rule, 11> kRules{{
      {"ies", "y"}, {"es", ""}, {"s", ""}, {"ed", ""}, {"ed", "e"}, {"ing", ""},
      {"ing", "e"}, {"er", ""}, {"ers", ""}, {"est", ""}, {"ly", ""},
  }};
  std::string candidate;
  for (const Rule& rule : kRules) {
    if (!word.ends_with(rule.suffix)) continue;
    std::string_view stem = word.substr(0, word.size() - rule.suffix.size());
    if (stem.size() < 2) continue;
    candidate.assign(stem);
    candidate.append(rule.append);
    if (contains(std::string_view(candidate))) return true;
  }

  // Doubled final consonant: stopped -> stop, running -> run, bigger -> big.
  static constexpr std::array<std::string_view, 3> kDoubling{"ed", "ing", "er"};
  for (std::string_view suffix : kDoubling) {
    if (!word.ends_with(suffix)) continue;
    std::string_view stem = word.substr(0, word.size() - suffix.size());
    if (stem.size() < 3) continue;
    const char last = stem.back();
    if (stem[stem.size() - 2] != last) continue;
    if (last == 'a' || last == 'e' || last == 'i' || last == 'o' || last == 'u') continue;
    if (contains(stem.substr(0, stem.size() - 1))) return true;
  }
  return false;
}

}  // namespace sayo::deep_scan
