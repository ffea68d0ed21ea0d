// Texts of ApiError and the pure helpers of the status mapping.
#include <gtest/gtest.h>

#include "api/error.hpp"

namespace sayo::api {
namespace {

TEST(ApiErrorText, DisplayAndDebugFormsOfEveryVariant) {
  struct Case {
    ApiError error;
    std::string display;
    std::string debug;
  };
  const std::vector<Case> cases = {
      {ApiError::unauthorized(), "unauthorized \u2014 please sign in again", "Unauthorized"},
      {ApiError::quota_exceeded("monthly_limit", "Out of minutes"), "Out of minutes",
       R"(QuotaExceeded { reason: Some("monthly_limit"), message: "Out of minutes" })"},
      {ApiError::quota_exceeded(std::nullopt, "x"), "x", R"(QuotaExceeded { reason: None, message: "x" })"},
      {ApiError::validation({{"email", "invalid"}, {"name", "say \"hi\""}}), "validation failed",
       R"(Validation([("email", "invalid"), ("name", "say \"hi\"")]))"},
      {ApiError::client_bug("boom"), "client error: boom", R"(ClientBug("boom"))"},
      {ApiError::server_error("503 Service Unavailable: x"), "server error: 503 Service Unavailable: x",
       R"(ServerError("503 Service Unavailable: x"))"},
      {ApiError::network("line\nbreak"), "network error: line\nbreak", R"(Network("line\nbreak"))"},
      {ApiError::protocol("p"), "protocol error: p", R"(Protocol("p"))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(ApiErrorText, StatusLineUsesOwnReasonTable) {
  EXPECT_EQ(status_line(503), "503 Service Unavailable");
  EXPECT_EQ(status_line(404), "404 Not Found");
  EXPECT_EQ(status_line(304), "304 Not Modified");
  EXPECT_EQ(status_line(418), "418 I'm a teapot");
  EXPECT_EQ(status_line(599), "599 <unknown status code>");
  EXPECT_EQ(status_line(299), "299 <unknown status code>");
}

TEST(TruncateForLog, CutsAt500BytesOnACharacterBoundary) {
  const std::string a500(500, 'a');
  EXPECT_EQ(truncate_for_log(a500), a500);
  EXPECT_EQ(truncate_for_log(a500 + "b"), a500 + "\u2026");
  // 499 ASCII bytes and a two-byte character: the character straddles byte 500.
  const std::string a499(499, 'a');
  EXPECT_EQ(truncate_for_log(a499 + "\u00e9"), a499 + "\u2026");
  // A four-byte character starting at byte 498 is dropped whole.
  const std::string a498(498, 'a');
  EXPECT_EQ(truncate_for_log(a498 + "\U0001F600" + "tail"), a498 + "\u2026");
  EXPECT_LE(truncate_for_log(std::string(2000, '\xe2')).size(), 503u);
}

TEST(ExtractFromBody, MessageErrorReasonAndValidationPairs) {
  EXPECT_EQ(extract_error_message(R"({"message":"m","error":"e"})"), "m");
  EXPECT_EQ(extract_error_message(R"({"message":7,"error":"e"})"), "e");
  EXPECT_EQ(extract_error_message(R"({"message":null})"), std::nullopt);
  EXPECT_EQ(extract_error_message(R"(["message"])"), std::nullopt);
  EXPECT_EQ(extract_error_message("<html>oops</html>"), std::nullopt);
  EXPECT_EQ(extract_reason(R"({"reason":"payg"})"), "payg");
  EXPECT_EQ(extract_reason(R"({"reason":1})"), std::nullopt);
  EXPECT_EQ(extract_reason("nope"), std::nullopt);

  const auto pairs = extract_validation_errors(
      R"({"errors":{"name":["too short",7,"taken"],"email":["invalid"],"x":"plain"}})");
  const std::vector<ValidationError> expected = {{"email", "invalid"}, {"name", "too short"}, {"name", "taken"}};
  EXPECT_EQ(pairs, expected);
  EXPECT_TRUE(extract_validation_errors(R"({"errors":[]})").empty());
  EXPECT_TRUE(extract_validation_errors("not json").empty());
  EXPECT_TRUE(extract_validation_errors(R"({"message":"no errors"})").empty());
}

TEST(ScrubReaderError, DropsQuotedInputHoweverLong) {
  const std::string token(1 << 20, 't');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"invalid type: string \"tok\", expected u64 at line 1 column 9",
       "invalid type: string \"\u2026\", expected u64 at line 1 column 9"},
      {R"(a "b\"c" d "e\\" f)", "a \"\u2026\" d \"\u2026\" f"},
      {"syntax error while parsing value - invalid literal; last read: '\"tok-1'; x' at line 1",
       "syntax error while parsing value - invalid literal at line 1"},
      {"unterminated \"abc", "unterminated \"abc"},
      {"; last read: 'a\nb'", "; last read: 'a\nb'"},
      // A token far longer than the stack could take with one frame per character.
      {"invalid type: string \"" + token + "\", expected u64", "invalid type: string \"\u2026\", expected u64"},
      {"syntax error; last read: '\"" + token + "'", "syntax error"},
  };
  for (const auto& [error, scrubbed] : cases) EXPECT_EQ(detail::scrub_reader_error(error), scrubbed);
}

TEST(ParseAny, ErrorTextIsUtf8WhenTheInputStopsInsideACharacter) {
  auto parsed = detail::parse_any("\xC3\xA9");
  ASSERT_FALSE(parsed);
  EXPECT_TRUE(json::valid_utf8(parsed.error())) << parsed.error();
}

TEST(ParseAny, RefusesNestingTheStrictReaderRefuses) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(detail::parse_any(nested(json::kMaxDepth)));
  EXPECT_EQ(detail::parse_any(nested(json::kMaxDepth + 1)).error(), "recursion limit exceeded");
  // A sign-in reply this deep once overflowed the stack when its user was read.
  const std::string reply = R"({"token":"t","user":)" + nested(200'000) + "}";
  EXPECT_EQ(detail::parse_any(reply).error(), "recursion limit exceeded");
}

TEST(DebugQuote, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(debug_quote("a\"b\\c\td\x01"), R"("a\"b\\c\td\u{1}")");
  EXPECT_EQ(debug_quote(" 5"), "\" 5\"");
}

}  // namespace
}  // namespace sayo::api
