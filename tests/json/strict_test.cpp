#include "json/strict.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace sayo::json {
namespace {

std::string parsed_or_error(std::string_view text) {
  auto v = parse_strict(text);
  return v ? "ok " + dump_compact(*v) : "err " + v.error();
}

TEST(ParseStrict, AcceptsValidDocuments) {
  struct Case {
    std::string_view text;
    std::string_view compact;
  };
  const Case cases[] = {
      {"{}", "{}"},
      {" \t\r\n{ \"a\" : 1 } \n\t ", R"({"a":1})"},
      {"[1, -2, 3.5, true, false, null, \"x\"]", R"([1,-2,3.5,true,false,null,"x"])"},
      {R"({"b":1,"a":{"b":2,"a":[{}]}})", R"({"a":{"a":[{}],"b":2},"b":1})"},
      {R"({"a":{"k":1},"b":{"k":2}})", R"({"a":{"k":1},"b":{"k":2}})"},  // same key, different objects
      {R"("\u00e9\u20ac\ud83d\ude00 \" \\ \/ \b\f\n\r\t")", "\"é€😀 \\\" \\\\ / \\b\\f\\n\\r\\t\""},
      {"\"é日本\"", "\"é日本\""},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"0", "0"},
      {"-0.0", "-0.0"},
      {"1e2", "100.0"},
      {"1E-400", "0.0"},
      {"\"\\u0000\"", "\"\\u0000\""},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed_or_error(c.text), "ok " + std::string(c.compact)) << c.text;
}

TEST(ParseStrict, RefusesWithPositionedErrors) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n  ", "EOF while parsing a value at line 2 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {"1 2", "trailing characters at line 1 column 3"},
      {R"({"a":1,"a":2})", "duplicate field `a` at line 1 column 10"},
      {"{\n  \"x\": {\"k\": 1, \"k\": 2}\n}", "duplicate field `k` at line 2 column 19"},
      {R"([{"a":1},{"b":[{"c":1,"c":1}]}])", "duplicate field `c` at line 1 column 25"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{a:1}", "key must be a string at line 1 column 2"},
      {"{1:1}", "key must be a string at line 1 column 2"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"'a'", "expected value at line 1 column 1"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e3", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid UTF-8 at line 1 column 2"},
      {"{\"a\":\"\xc3\"}", "invalid UTF-8 at line 1 column 7"},
      {"\"\xed\xa0\x80\"", "invalid UTF-8 at line 1 column 2"},  // an encoded surrogate
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},   // a byte-order mark is not a value
      {std::string_view("{}\0", 3), "trailing characters at line 1 column 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed_or_error(c.text), "err " + std::string(c.error)) << c.text;
}

TEST(ParseStrict, LimitsNesting) {
  std::string ok = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(parse_strict(ok).has_value());
  std::string deep = std::string(129, '[') + std::string(129, ']');
  EXPECT_EQ(parse_strict(deep).error(), "recursion limit exceeded at line 1 column 129");
  // Far deeper input must fail cleanly rather than exhaust the stack.
  std::string abusive(1'000'000, '[');
  EXPECT_FALSE(parse_strict(abusive).has_value());
}

TEST(ParseStrict, LargeIntegersBecomeFloatingPoint) {
  auto v = parse_strict("[18446744073709551616, -9223372036854775809]");
  ASSERT_TRUE(v.has_value());
  EXPECT_TRUE((*v)[0].is_number_float());
  EXPECT_TRUE((*v)[1].is_number_float());
  EXPECT_EQ(as<std::uint64_t>((*v)[0]).error(),
            "invalid type: floating point `18446744073709552000.0`, expected u64");
}

TEST(ParseStrictOrdered, KeepsMemberOrderAndRefusesDuplicates) {
  auto v = parse_strict_ordered(R"({"z":1,"a":{"y":2,"b":3}})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(dump_compact(*v), R"({"z":1,"a":{"y":2,"b":3}})");
  EXPECT_EQ(parse_strict_ordered(R"({"z":1,"z":1})").error(), "duplicate field `z` at line 1 column 10");
}

template <typename T>
std::string convert(std::string_view text) {
  auto parsed = parse_strict(text);
  if (!parsed) return "parse " + parsed.error();
  auto v = as<T>(*parsed);
  if (!v) return "err " + v.error();
  if constexpr (std::is_same_v<T, std::string>) return "ok " + *v;
  else if constexpr (std::is_same_v<T, bool>) return *v ? "ok true" : "ok false";
  else if constexpr (std::is_same_v<T, Json>) return "ok " + dump_compact(*v);
  else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    std::string out = "ok";
    for (auto& s : *v) out += " " + s;
    return out;
  } else return "ok " + std::to_string(*v);
}

TEST(As, ConvertsWithExactTypesWidthsAndSigns) {
  struct Case {
    std::function<std::string(std::string_view)> convert;
    std::string_view text;
    std::string_view result;
  };
  const Case cases[] = {
      {convert<std::uint32_t>, "4294967295", "ok 4294967295"},
      {convert<std::uint32_t>, "4294967296", "err invalid value: integer `4294967296`, expected u32"},
      {convert<std::uint32_t>, "-1", "err invalid value: integer `-1`, expected u32"},
      {convert<std::uint32_t>, "1.0", "err invalid type: floating point `1.0`, expected u32"},
      {convert<std::uint32_t>, "1e3", "err invalid type: floating point `1000.0`, expected u32"},
      {convert<std::uint32_t>, "\"5\"", "err invalid type: string \"5\", expected u32"},
      {convert<std::uint32_t>, "null", "err invalid type: null, expected u32"},
      {convert<std::uint64_t>, "18446744073709551615", "ok 18446744073709551615"},
      {convert<std::uint64_t>, "-5", "err invalid value: integer `-5`, expected u64"},
      {convert<std::int32_t>, "-2147483648", "ok -2147483648"},
      {convert<std::int32_t>, "2147483648", "err invalid value: integer `2147483648`, expected i32"},
      {convert<std::int64_t>, "9223372036854775808",
       "err invalid value: integer `9223372036854775808`, expected i64"},
      {convert<std::int64_t>, "-9223372036854775808", "ok -9223372036854775808"},
      {convert<std::uint16_t>, "65536", "err invalid value: integer `65536`, expected u16"},
      {convert<double>, "1.5", "ok 1.500000"},
      {convert<double>, "-3", "ok -3.000000"},
      {convert<double>, "true", "err invalid type: boolean `true`, expected f64"},
      {convert<std::string>, "\"é\"", "ok é"},
      {convert<std::string>, "null", "err invalid type: null, expected a string"},
      {convert<std::string>, "7", "err invalid type: integer `7`, expected a string"},
      {convert<std::string>, "{}", "err invalid type: map, expected a string"},
      {convert<std::string>, "[]", "err invalid type: sequence, expected a string"},
      {convert<bool>, "false", "ok false"},
      {convert<bool>, "0", "err invalid type: integer `0`, expected a boolean"},
      {convert<bool>, "\"a\\\"b\\n\"", "err invalid type: string \"a\\\"b\\n\", expected a boolean"},
      {convert<bool>, "0.5", "err invalid type: floating point `0.5`, expected a boolean"},
      {convert<bool>, "1e-7", "err invalid type: floating point `0.0000001`, expected a boolean"},
      {convert<std::vector<std::string>>, "[\"a\",\"b\"]", "ok a b"},
      {convert<std::vector<std::string>>, "[]", "ok"},
      {convert<std::vector<std::string>>, "[\"a\",1]", "err invalid type: integer `1`, expected a string"},
      {convert<std::vector<std::string>>, "\"a\"", "err invalid type: string \"a\", expected a sequence"},
      {convert<Json>, "{\"a\":[null]}", "ok {\"a\":[null]}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.convert(c.text), c.result) << c.text;
}

TEST(As, ValuesBuiltInMemoryFollowTheSameRules) {
  EXPECT_EQ(as<std::uint32_t>(Json(-1)).error(), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(*as<std::uint32_t>(Json(7)), 7u);
  EXPECT_EQ(*as<std::int32_t>(Json(7u)), 7);
}

TEST(Fields, TellsAbsentFromNull) {
  auto doc = parse_strict(R"({"s":"x","n":null,"i":5,"b":true})");
  ASSERT_TRUE(doc.has_value());
  auto f = Fields::of(*doc);
  ASSERT_TRUE(f.has_value());

  EXPECT_TRUE(f->has("n"));
  EXPECT_TRUE(f->is_null("n"));
  EXPECT_FALSE(f->has("gone"));
  EXPECT_FALSE(f->is_null("gone"));
  EXPECT_FALSE(f->has("S"));  // keys match exactly

  EXPECT_EQ(*f->required<std::string>("s"), "x");
  EXPECT_EQ(f->required<std::string>("gone").error(), "missing field `gone`");
  EXPECT_EQ(f->required<std::string>("n").error(), "invalid type: null, expected a string");
  EXPECT_EQ(f->required<std::uint32_t>("s").error(), "invalid type: string \"x\", expected u32");

  EXPECT_EQ(*f->optional<std::string>("gone"), std::nullopt);
  EXPECT_EQ(*f->optional<std::string>("n"), std::nullopt);
  EXPECT_EQ(*f->optional<std::uint32_t>("i"), 5u);
  EXPECT_EQ(f->optional<bool>("i").error(), "invalid type: integer `5`, expected a boolean");

  EXPECT_EQ(*f->or_default<bool>("gone", true), true);
  EXPECT_EQ(*f->or_default<bool>("b", false), true);
  EXPECT_EQ(f->or_default<bool>("n", true).error(), "invalid type: null, expected a boolean");

  EXPECT_EQ(*f->or_default_null<std::string>("n", "d"), "d");
  EXPECT_EQ(*f->or_default_null<std::string>("gone", "d"), "d");
  EXPECT_EQ(f->or_default_null<std::string>("i", "d").error(), "invalid type: integer `5`, expected a string");
}

TEST(Fields, RefusesNonObjects) {
  EXPECT_EQ(Fields::of(Json::array()).error(), "invalid type: sequence, expected a map");
  EXPECT_EQ(Fields::of(Json("x"), "struct Settings").error(), "invalid type: string \"x\", expected struct Settings");
  EXPECT_EQ(Fields::of(Json()).error(), "invalid type: null, expected a map");
}

TEST(ErrorTexts, UnknownVariantListsTheChoices) {
  EXPECT_EQ(unknown_variant("x", {"a"}), "unknown variant `x`, expected `a`");
  EXPECT_EQ(unknown_variant("x", {"a", "b"}), "unknown variant `x`, expected `a` or `b`");
  EXPECT_EQ(unknown_variant("x", {"info", "success", "error"}),
            "unknown variant `x`, expected one of `info`, `success`, `error`");
}

TEST(Writers, CompactSortsKeysByByteAndKeepsUtf8) {
  Json v = Json::object();
  v["b"] = 1;
  v["a"] = "é\"\\\n\x01";
  v["B"] = Json::array();
  v["\xc3\xa9"] = Json::object();
  EXPECT_EQ(dump_compact(v), "{\"B\":[],\"a\":\"é\\\"\\\\\\n\\u0001\",\"b\":1,\"é\":{}}");
}

TEST(Writers, PrettyUsesTwoSpacesAndNoFinalNewline) {
  OrderedJson v = OrderedJson::object();
  v["z"] = "x";
  v["a"] = nullptr;
  v["list"] = {1, 2};
  v["empty_list"] = OrderedJson::array();
  v["empty_map"] = OrderedJson::object();
  v["nested"] = {{"k", true}};
  EXPECT_EQ(dump_pretty(v),
            "{\n"
            "  \"z\": \"x\",\n"
            "  \"a\": null,\n"
            "  \"list\": [\n"
            "    1,\n"
            "    2\n"
            "  ],\n"
            "  \"empty_list\": [],\n"
            "  \"empty_map\": {},\n"
            "  \"nested\": {\n"
            "    \"k\": true\n"
            "  }\n"
            "}");
  EXPECT_EQ(dump_pretty(Json::object()), "{}");
  EXPECT_EQ(dump_pretty(Json("a")), "\"a\"");
}

TEST(Writers, InvalidUtf8IsReplacedNotThrown) {
  Json v = std::string("a\xff" "b");
  EXPECT_EQ(dump_compact(v), "\"a\xef\xbf\xbd" "b\"");
}

TEST(Writers, RoundTripThroughTheStrictReader) {
  std::string text = R"({"a":[1,-2,3.25,"\u0007é"],"b":{"c":null}})";
  auto v = parse_strict(text);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*parse_strict(dump_pretty(*v)), *v);
  EXPECT_EQ(*parse_strict(dump_compact(*v)), *v);
}

TEST(Utf8, TruncateNeverSplitsACharacter) {
  struct Case {
    std::string_view text;
    std::size_t max;
    std::string_view result;
  };
  const Case cases[] = {
      {"hello", 10, "hello"}, {"hello", 5, "hello"},  {"hello", 3, "hel"},   {"hello", 0, ""},
      {"aé", 2, "a"},         {"aé", 3, "aé"},        {"€", 2, ""},          {"a😀b", 4, "a"},
      {"a😀b", 5, "a😀"},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_utf8(c.text, c.max), c.result) << c.text << " " << c.max;
}

TEST(Utf8, ValidityAndLossyReplacement) {
  struct Case {
    std::string_view bytes;
    bool valid;
    std::string_view lossy;
  };
  const Case cases[] = {
      {"plain é € 😀", true, "plain é € 😀"},
      {"", true, ""},
      {"a\xff" "b", false, "a\uFFFD" "b"},
      {"\xc0\xaf", false, "\uFFFD\uFFFD"},          // overlong
      {"\xed\xa0\x80", false, "\uFFFD\uFFFD\uFFFD"},  // surrogate
      {"\xf4\x90\x80\x80", false, "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xe2\x82", false, "\uFFFD"},                  // truncated sequence at the end
      {"\xe2\x82x", false, "\uFFFDx"},
      {"\xf0\x9f\x98", false, "\uFFFD"},
      {"\x80\x80", false, "\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_utf8(c.bytes), c.valid) << testing::PrintToString(std::string(c.bytes));
    EXPECT_EQ(lossy_utf8(c.bytes), c.lossy) << testing::PrintToString(std::string(c.bytes));
  }
}

// The check that decides whether an environment value (log filter, DSN, user and host names)
// counts.
TEST(Utf8, EnvironmentValuesWithMalformedSequencesAreRefused) {
  const std::pair<std::string_view, bool> cases[] = {
      {"", true},
      {"info,sayo_desktop_lib=debug", true},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\x99", true},
      {"\xff", false},
      {"\xc3", false},             // cut short
      {"\xc0\xaf", false},         // overlong
      {"\xe0\x80\xaf", false},     // overlong
      {"\xed\xa0\x80", false},     // surrogate
      {"\xf4\x90\x80\x80", false}, // past U+10FFFF
      {"a\x80", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(valid_utf8(text), valid) << testing::PrintToString(text);
}

}  // namespace
}  // namespace sayo::json
