// The identifier lexer: what counts as an identifier, and what comments and strings hide,
// also across lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deep_scan/code_scan.hpp"

namespace sayo::deep_scan {
namespace {

using List = std::vector<std::string>;

List lexed(std::string_view text) {
  const auto ids = lex_identifiers(text);
  return {ids.begin(), ids.end()};
}

TEST(Lexer, IdentifiersOutsideCommentsAndStrings) {
  const std::vector<std::pair<std::string, List>> cases{
      {"alpha beta = \"gamma delta\" // epsilon", {"alpha", "beta"}},
      {"x = 1 # y", {"x"}},
      {"a /* b c */ d", {"a", "d"}},
      {"abc123_def", {"abc123_def"}},
      {"123abc", {"abc"}},
      {"_private __dunder__", {"_private", "__dunder__"}},
      {"café", {"caf"}},                      // ends before the first non-ASCII byte
      {"naïve", {"na", "ve"}},
      {"it's here", {"it"}},                  // the apostrophe opens a string to the line's end
      {"\"a\\\"b\" after", {"after"}},        // an escaped quote does not end the string
      {"'\\\\' after", {"after"}},            // an escaped backslash does
      {"`tpl ${inner}` out", {"out"}},
      {"\"#\" kept # gone", {"kept"}},        // a number sign inside a string is text
      {"a//b", {"a"}},
      {"a/b", {"a", "b"}},
      {"/*/ hidden */ shown", {"shown"}},     // "*/" is looked for after the opening pair
      {"s = \"\"\"doc text\"\"\" t", {"s", "t"}},
      {"u = '''doc''' v", {"u", "v"}},
      {"$jq->field_1", {"jq", "field_1"}},
      {"", {}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(lexed(text), expected) << text;
}

TEST(Lexer, StateCarriedAcrossLines) {
  const std::vector<std::pair<std::string, List>> cases{
      // A block comment closed three lines later; text after "*/" is scanned.
      {"one /* two\nthree\nfour\nfive */ six\nseven", {"one", "six", "seven"}},
      // Three apostrophes are closed only by three apostrophes.
      {"a = '''x\n\"\"\" y\nz ''' w\nv", {"a", "w", "v"}},
      {"doc = \"\"\"\nHidden words\n  \"\"\"\nshown", {"doc", "shown"}},
      // A single-line string or comment ends with its line.
      {"\"open\nnext", {"next"}},
      {"// note\nafter", {"after"}},
      // CR LF lines; identifiers never span lines.
      {"foo\r\nbar\r\n", {"foo", "bar"}},
      {"ab\ncd", {"ab", "cd"}},
      // A block comment opened inside a triple-quoted string is text.
      {"'''/*'''\nkept", {"kept"}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(lexed(text), expected) << text;
}

TEST(Lexer, IdentifiersAreSlicesOfTheText) {
  const std::string text = "let parseHttp = 2;";
  const auto ids = lex_identifiers(text);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[1].data(), text.data() + 4);
}

}  // namespace
}  // namespace sayo::deep_scan
