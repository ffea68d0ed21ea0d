// The English word test: suffix rules against a small word set, and the embedded list.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "deep_scan/deep_scan.hpp"

namespace sayo::deep_scan {
namespace {

struct Case {
  std::set<std::string> listed;
  std::string word;
  bool english;
};

bool english_in(const std::set<std::string>& listed, std::string_view word) {
  return is_english_word_by(word, [&](std::string_view w) { return listed.contains(std::string(w)); });
}

TEST(EnglishSuffixRules, InflectedFormsOfListedWords) {
  const std::vector<Case> cases{
      {{"city"}, "city", true},
      {{"city"}, "cities", true},          // ies -> y
      {{"api"}, "apis", true},             // s
      {{"parser"}, "parsers", true},
      {{"box"}, "boxes", true},            // es
      {{"rebase"}, "rebased", true},       // ed -> e
      {{"crawl"}, "crawled", true},        // ed
      {{"crawl"}, "crawlers", true},       // ers
      {{"build"}, "building", true},       // ing
      {{"merge"}, "merging", true},        // ing -> e
      {{"fast"}, "fastest", true},         // est
      {{"quick"}, "quickly", true},        // ly
      {{"big"}, "bigger", true},           // doubled consonant, er
      {{"stop"}, "stopped", true},         // doubled consonant, ed
      {{"run"}, "running", true},          // doubled consonant, ing
      {{"get"}, "getter", true},
      {{"ad"}, "added", true},             // the doubled-consonant stem "ad"
      {{"agr"}, "agreed", false},          // stem ends in two different letters: no doubled rule
      {{"see"}, "seeing", true},
      {{"se"}, "seeing", false},           // a doubled vowel is not a doubled consonant
      {{"tie"}, "ties", true},             // rule 3
      {{"ti"}, "ties", true},              // rule 2
      {{"ty"}, "ties", false},             // rule 1 needs a stem of two characters
      {{"parser"}, "Parser", false},       // case counts
      {{"ly"}, "ly", true},
      {{}, "ly", false},                   // nothing but a suffix gives no candidate
      {{}, "", false},
      {{"s"}, "ss", false},                // stems under two characters are never tried
      {{"xy"}, "xyzing", false},
  };
  for (const auto& c : cases) EXPECT_EQ(english_in(c.listed, c.word), c.english) << c.word;
}

TEST(EnglishSuffixRules, TriesAtMostFourteenCandidatesInRuleOrder) {
  std::vector<std::string> asked;
  is_english_word_by("sledders", [&](std::string_view w) {
    asked.emplace_back(w);
    return false;
  });
  // The word itself, then s, ers (and er/ed/ing do not apply: it ends in "ers").
  const std::vector<std::string> expected{"sledders", "sledder", "sledd"};
  EXPECT_EQ(asked, expected);

  asked.clear();
  is_english_word_by("dotted", [&](std::string_view w) {
    asked.emplace_back(w);
    return false;
  });
  EXPECT_EQ(asked, (std::vector<std::string>{"dotted", "dott", "dotte", "dot"}));
}

TEST(EnglishWordList, HasTheSizeAndShapeTheScansRelyOn) {
  const std::string_view text = english_word_list();
  EXPECT_EQ(text.size(), 685220u);
  ASSERT_TRUE(text.ends_with('\n'));
  std::size_t count = 0;
  std::size_t two = 0;
  std::size_t three = 0;
  std::string_view previous;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    const std::string_view line = text.substr(start, end - start);
    ASSERT_GE(line.size(), 2u);
    ASSERT_LE(line.size(), 22u);
    for (char c : line) ASSERT_TRUE(c >= 'a' && c <= 'z') << line;
    if (count > 0) {
      ASSERT_LT(previous, line);
    }
    two += line.size() == 2;
    three += line.size() == 3;
    previous = line;
    ++count;
    start = end + 1;
  }
  EXPECT_EQ(count, 74960u);
  EXPECT_EQ(two, 286u);
  EXPECT_EQ(three, 1036u);
}

TEST(EnglishWordList, AmericanAndBritishFormsAndInflections) {
  for (auto word : {"color", "colour", "center", "centre", "stopped", "cities", "running", "bigger", "crawlers",
                    "parsers", "getter", "london"}) {
    EXPECT_TRUE(is_english_word(word)) << word;
  }
  for (auto word : {"", "Color", "kubectl", "usestate", "x", "école"}) EXPECT_FALSE(is_english_word(word)) << word;
}

TEST(EnglishWordList, ConcurrentFirstUseSeesTheWholeSet) {
  std::vector<std::thread> threads;
  std::vector<int> found(8, 0);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&found, i] { found[static_cast<std::size_t>(i)] = is_english_word("zygote") ? 1 : 0; });
  }
  for (auto& t : threads) t.join();
  for (int f : found) EXPECT_EQ(f, 1);
}

}  // namespace
}  // namespace sayo::deep_scan
