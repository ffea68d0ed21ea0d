// Identifier words, code-word tests, spoken forms and the Unicode rules under them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deep_scan/deep_scan.hpp"
#include "deep_scan/unicode.hpp"

namespace sayo::deep_scan {
namespace {

// Copies the views into owned strings so that they compare with a List and print on failure. The
// views may point into the input, so the input must still be alive at the call, as the loop
// variables here are.
std::vector<std::string> strings(const std::vector<std::string_view>& views) {
  return {views.begin(), views.end()};
}

using List = std::vector<std::string>;

// Empty pieces are dropped, so leading, trailing and doubled separators leave nothing behind, and
// "_-.$" gives an empty list. Space, slash, colon and at sign do not cut.
TEST(Words, CutsAtTheFourSeparatorsOnly) {
  const std::vector<std::pair<std::string, List>> cases{
      {"__init__", {"init"}},
      {"a.b-c_d$e", {"a", "b", "c", "d", "e"}},
      {"_-.$", {}},
      {"", {}},
      {"foo bar", {"foo bar"}},
      {"src/main:rs@x1", {"src/main:rs@x1"}},
      {"x__y", {"x", "y"}},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(strings(words(input)), expected) << input;
}

// In a run of capitals, the last one goes with the lower-case letter after it: "HTTPResponse2"
// gives "HTTP" and "Response2". A digit stays with the letters before it and cuts before the
// letter after it, so "K8s" gives "K8" and "s".
TEST(CamelSegments, CutsAtCaseAndDigitBoundaries) {
  const std::vector<std::pair<std::string, List>> cases{
      {"parseHTTPResponse2", {"parse", "HTTP", "Response2"}},
      {"XMLHttpRequest", {"XML", "Http", "Request"}},
      {"utf8Decode", {"utf8", "Decode"}},
      {"getX2Y", {"get", "X2", "Y"}},
      {"iOS", {"i", "OS"}},
      {"eSIMManager", {"e", "SIM", "Manager"}},
      {"K8s", {"K8", "s"}},
      {"ABC", {"ABC"}},
      {"parseHTTP", {"parse", "HTTP"}},
      {"oauth2Client", {"oauth2", "Client"}},
      {"3dModel", {"3", "d", "Model"}},
      {"x", {"x"}},
      {"", {}},
      {"ÉcoleNormale", {"École", "Normale"}},
      {"straßeÜber", {"straße", "Über"}},
  };
  for (const auto& [input, expected] : cases) {
    const auto segments = camel_segments(input);
    EXPECT_EQ(strings(segments), expected) << input;
    // Unlike words(), this split drops nothing: the segments, joined in order, must give back the
    // input byte for byte.
    std::string joined;
    for (auto s : segments) joined += s;
    EXPECT_EQ(joined, input);
  }
}

// Each limit is tested from both sides: 3 to 64 characters, at most 20 once a digit is present,
// and letters making up at least half. "ab12" has 2 of 4 and passes, "ab123" has 2 of 5 and fails.
TEST(Candidate, LengthLettersDigitsStopWordsAndKeywords) {
  const std::string letters64(64, 'q');
  const std::vector<std::pair<std::string, bool>> cases{
      {"ab", false},
      {"abc", true},
      {letters64, true},
      {letters64 + "q", false},
      {"a12", false},    // one letter
      {"a1b", true},
      {"ab12", true},    // half letters
      {"ab123", false},  // under half
      {"qwertyuiopasdfghjklz1", false},  // 21 characters with a digit
      {"qwertyuiopasdfghjk12", true},    // 20 characters
      {"class", false},                  // keyword
      {"Class", true},                   // keywords match case-sensitively
      {"the", false},                    // general stop word
      {"readme", false},                 // project stop word
      {"tokio", false},                  // ecosystem name
      {"über", true},                    // non-ASCII letters count
      {"--x", false},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(candidate(input), expected) << input;
}

// A leading capital alone is no structure, and neither are two capitals. Three capitals, a later
// hump, or a digit beside a letter are enough.
TEST(HasInternalStructure, HumpsDigitsAndAcronyms) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"", false},      {"A", false},          {"ID", false},         {"UI", false},
      {"A1", true},     {"API", true},         {"X11", true},         {"AB1", true},
      {"Http", false},  {"http", false},       {"HttpClient", true},  {"HTTPServer", true},
      {"parse", false}, {"parse2", true},      {"parseJson", true},   {"iPhone", true},
      {"utf8", true},   {"über", false},       {"Émile", false},      {"ÉCOLE", true},
      {"1abc", true},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(has_internal_structure(input), expected) << input;
}

// The first form splits at separators, case changes and digits, then lowers the tokens. The second
// joins a one-character first token to the next: "a b c" becomes "ab c". It is left out when it
// equals the lowered input, so "x2" gives only "x 2", while "x_axis" keeps "xaxis". Input that
// yields a single token gives no forms.
TEST(SpokenForms, VariantsOfTheWrittenForm) {
  const std::vector<std::pair<std::string, List>> cases{
      {"parseHTTPResponse2", {"parse http response 2"}},
      {"x_axis", {"x axis", "xaxis"}},
      {"user_id", {"user id"}},
      {"HTTPServer", {"http server"}},
      {"eSIMManager", {"e sim manager", "esim manager"}},
      {"K8s", {"k 8 s", "k8 s"}},
      {"utf8", {"utf 8"}},
      {"HTTP2", {"http 2"}},
      {"iOS", {"i os"}},  // the fused form equals the lowered form
      {"x2", {"x 2"}},
      {"a-b-c", {"a b c", "ab c"}},
      {"Hello", {}},
      {"hello_", {}},
      {"Ab", {}},
      {"", {}},
      {"foo bar2", {"foo bar 2"}},
      {"user id", {}},  // one piece, one segment: a single token
      {"ÉcoleNormale", {"école normale"}},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(spoken_forms_for(input), expected) << input;
}

// Cuts on both sides of a digit run, where camel_segments keeps "K8" whole; this is how "k 8 s"
// gets its separate digit.
TEST(SplitLettersDigits, CutsAtDigitRuns) {
  const std::vector<std::pair<std::string, List>> cases{
      {"", {}}, {"abc", {"abc"}}, {"K8", {"K", "8"}}, {"a12b3", {"a", "12", "b", "3"}}, {"42", {"42"}},
      {"é2", {"é", "2"}},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(strings(split_letters_digits(input)), expected) << input;
}

TEST(CodeWords, TablesHoldTheirWords) {
  for (auto word : CODE_KEYWORDS) {
    EXPECT_FALSE(word.empty());
    // Digits are allowed because of entries such as "k8s".
    for (char c : word) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << word;
  }
  // adjacent_find sees only neighbours, so a sorted copy is needed to bring equal words together.
  std::vector<std::string_view> sorted(CODE_KEYWORDS.begin(), CODE_KEYWORDS.end());
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a keyword stands twice";
  for (auto word : {"rustc", "cargo", "clippy", "tokio", "serde", "anyhow", "thiserror", "tauri", "lambda",
                    "webhooks", "abstract", "k8s"}) {
    EXPECT_TRUE(is_code_keyword(word)) << word;
  }
  EXPECT_FALSE(is_code_keyword("Class"));
  EXPECT_TRUE(is_filler_word("via"));
  EXPECT_TRUE(is_filler_word("get"));
  EXPECT_FALSE(is_filler_word("Get"));
  EXPECT_FALSE(is_filler_word(""));
}

TEST(StopWords, ExactLowerCaseMatchInEitherTable) {
  EXPECT_TRUE(is_stop_word("the"));
  EXPECT_FALSE(is_stop_word("The"));
  EXPECT_FALSE(is_stop_word(""));
  EXPECT_TRUE(is_stop_word("readme"));
  EXPECT_TRUE(is_stop_word("aux"));
  EXPECT_FALSE(is_stop_word("thes"));
  // A word may stand in both tables. The checks below forbid repeats only within one table.
  for (auto word : {"common", "public"}) {
    EXPECT_NE(std::find(GENERAL_STOP_WORDS.begin(), GENERAL_STOP_WORDS.end(), word), GENERAL_STOP_WORDS.end());
    EXPECT_TRUE(is_project_stop_word(word));
    EXPECT_TRUE(is_stop_word(word));
  }
  for (const auto* table : {&GENERAL_STOP_WORDS}) {
    std::vector<std::string_view> sorted(table->begin(), table->end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  }
  std::vector<std::string_view> sorted(PROJECT_STOP_WORDS.begin(), PROJECT_STOP_WORDS.end());
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
}

// Trimming covers Unicode spaces such as U+00A0, U+3000 and U+2028, not just ASCII ones, and
// leaves inner spaces alone.
TEST(Unicode, TrimLowerAndCount) {
  EXPECT_EQ(unicode::trim("\u00a0\t foo bar\u3000\n"), "foo bar");
  EXPECT_EQ(unicode::trim(" \u2028 "), "");
  EXPECT_EQ(unicode::trim("é"), "é");
  EXPECT_EQ(unicode::to_lower("HeLLo"), "hello");
  EXPECT_EQ(unicode::to_lower("ÉCOLE"), "école");
  EXPECT_EQ(unicode::to_lower("İ"), "i\u0307");        // one character becomes two
  // A capital sigma at the end of a word lowers to a different letter than elsewhere, so lowering
  // cannot go character by character without looking at the neighbours.
  EXPECT_EQ(unicode::to_lower("ΟΔΟΣ"), "οδος");        // final sigma
  // Six bytes but five characters, since "é" takes two bytes in UTF-8.
  EXPECT_EQ(unicode::char_count("école"), 5u);
  EXPECT_EQ(unicode::char_count("\xff"), 1u);           // an invalid byte counts as one
  EXPECT_TRUE(unicode::is_alphabetic(U'é'));
  // An Arabic-Indic digit is a number, not a letter, so only the alphanumeric test accepts it.
  EXPECT_FALSE(unicode::is_alphabetic(U'٣'));
  EXPECT_TRUE(unicode::is_alphanumeric(U'٣'));
  EXPECT_TRUE(unicode::is_alphanumeric(U'Ⅻ'));
  EXPECT_FALSE(unicode::is_alphanumeric(U'-'));
}

// In order: overlong forms of two and three bytes, a surrogate, a value above U+10FFFF, a cut-off
// sequence and a lone continuation byte.
TEST(Unicode, DecodeRefusesMalformedSequences) {
  const std::vector<std::string> malformed{"\xc0\x80", "\xe0\x80\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82",
                                           "\x80"};
  for (const auto& bytes : malformed) {
    const auto d = unicode::decode_at(bytes, 0);
    EXPECT_EQ(d.ch, U'\uFFFD');
    // The size is one even when the bad sequence is longer, so a caller stepping by it moves on
    // and tries again at the next byte.
    EXPECT_EQ(d.size, 1u);
  }
  EXPECT_EQ(unicode::decode_at("\xf0\x9f\x98\x80", 0).ch, U'\U0001F600');
}

}  // namespace
}  // namespace sayo::deep_scan
