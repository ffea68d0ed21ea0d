// Strict JSON reading and the writers every record uses. Thread-safe (no shared state).
//
// nlohmann's parser keeps the last of duplicate keys and get<unsigned>() wraps negatives, so
// records read through these helpers instead: parse_strict() refuses duplicate keys, invalid
// UTF-8 and trailing text; Fields reads members with exact types, integer width and sign, and
// tells null from absent. Error texts follow one style:
//   "missing field `name`", "duplicate field `name`",
//   "invalid type: null, expected a string", "invalid value: integer `-1`, expected u32",
//   "unknown variant `x`, expected one of `a`, `b`, `c`" (two choices: "expected `a` or `b`").
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace sayo::json {

using Json = nlohmann::json;                 // objects keep keys in ascending byte order
using OrderedJson = nlohmann::ordered_json;  // objects keep insertion order

// Arrays and objects nested deeper than this are refused: copying, comparing or writing a
// value recurses once per level.
inline constexpr int kMaxDepth = 128;

// What the reader does with a key that stands twice in one object.
enum class RepeatedKeys : std::uint8_t {
  refuse,  // the document fails: "duplicate field `k` at line L column C"
  // The key keeps a marker value (a discarded one) that Fields refuses with "duplicate field
  // `k`" when a record reads that key; a reader that does not list the key never notices.
  mark,
};

// Parses one JSON value: duplicate keys at any depth are refused (or marked), invalid UTF-8 is
// refused, only blanks may follow the value, nesting deeper than kMaxDepth is refused. Errors
// end with " at line L column C" (columns count bytes; column 0 is the start of an empty line).
// Integers that fit neither i64 nor u64 become floating-point values.
std::expected<Json, std::string> parse_strict(std::string_view text, RepeatedKeys repeats = RepeatedKeys::refuse);
std::expected<OrderedJson, std::string> parse_strict_ordered(std::string_view text);

// How the service client and other text readers parse a record's text before reading it. A
// record whose rule is "only a key it lists fails when repeated" specialises this to mark.
template <typename T>
inline constexpr RepeatedKeys kRepeatedKeys = RepeatedKeys::refuse;

// "null", "boolean `true`", "integer `-1`", "floating point `1.5`", "string \"x\"", "map", "sequence"
std::string describe(const Json& value);

// Quoted, with quotes, backslashes and control characters escaped (for error and debug texts).
std::string debug_quote(std::string_view text);

// Typed conversion of one value with the texts above. Supported T: std::string, bool,
// every fixed-width integer (std::uint32_t is "u32", std::int64_t "i64"; integers must fit
// exactly, floating-point values are refused), double ("f64", integers accepted),
// std::vector<T>, Json (any value).
template <typename T>
std::expected<T, std::string> as(const Json& value);

// The texts above, for readers of their own (enumerations, tagged records).
std::string invalid_type(const Json& value, std::string_view expected);   // "invalid type: ..."
std::string invalid_value(const Json& value, std::string_view expected);  // "invalid value: ..."
std::string missing_field(std::string_view key);                          // "missing field `key`"
// "unknown variant `x`, expected `a`" / "expected `a` or `b`" / "expected one of `a`, `b`, `c`"
std::string unknown_variant(std::string_view value, std::initializer_list<std::string_view> expected);

// Reads members of one object.
class Fields {
 public:
  // Fails with "invalid type: <describe>, expected <expected>" when value is not an object.
  static std::expected<Fields, std::string> of(const Json& value, std::string_view expected = "a map");

  bool has(std::string_view key) const;      // present, null included
  bool is_null(std::string_view key) const;  // present and null

  // Every reader below fails with "duplicate field `key`" for a key that the parser marked as
  // repeated (RepeatedKeys::mark).

  // Present and not null; "missing field `key`" when absent; null is an invalid type.
  template <typename T>
  std::expected<T, std::string> required(std::string_view key) const;

  // Absent or null -> nullopt.
  template <typename T>
  std::expected<std::optional<T>, std::string> optional(std::string_view key) const;

  // Absent -> fallback; null is an invalid type.
  template <typename T>
  std::expected<T, std::string> or_default(std::string_view key, T fallback) const;

  // Absent or null -> fallback.
  template <typename T>
  std::expected<T, std::string> or_default_null(std::string_view key, T fallback) const;

  const Json& object() const { return *object_; }

 private:
  explicit Fields(const Json* object) : object_(object) {}
  const Json* find(std::string_view key) const;
  // find, refusing a key marked as repeated.
  std::expected<const Json*, std::string> lookup(std::string_view key) const;
  const Json* object_;
};

// An optional value as JSON: the value, or null when absent (how records write optional fields).
template <typename T>
OrderedJson or_null(const std::optional<T>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

// Compact text; Json objects come out with keys in ascending byte order, UTF-8 unescaped.
std::string dump_compact(const Json& value);
std::string dump_compact(const OrderedJson& value);
// Pretty text with a two-space indent, "key": value, empty arrays and objects as [] and {},
// UTF-8 unescaped, no final newline.
std::string dump_pretty(const Json& value);
std::string dump_pretty(const OrderedJson& value);

// The text of one of nlohmann's exceptions without its "[json.exception.parse_error.101] " id,
// made valid UTF-8: its parse errors quote the bytes they stopped at, which may end inside a
// character.
std::string exception_text(const Json::exception& error);

// Truncates to at most max_bytes without splitting a UTF-8 character.
std::string truncate_utf8(std::string_view text, std::size_t max_bytes);
// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool valid_utf8(std::string_view bytes);

}  // namespace sayo::json

// For record readers: declares `name` from the value of `expr`, an std::expected, or returns its
// error from the enclosing function.
#define SAYO_TRY(name, expr)                                           \
  auto name##_r = (expr);                                              \
  if (!name##_r) return std::unexpected(std::move(name##_r.error())); \
  auto name = std::move(*name##_r)

#include "json/strict.inl"
