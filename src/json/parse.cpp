// The strict reader. nlohmann's own parser keeps the last of duplicate keys and reports
// positions in its own style, so values are read here and only stored in nlohmann's types.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <unordered_set>

#include "json/strict.hpp"
#include "json/utf8.hpp"

namespace sayo::json {
namespace {

// A recursive-descent reader over one text. The value readers start with pos_ on the first byte of
// their piece and, on success, leave it just past the last one; on failure they store a message in
// error_ and return false, which callers hand straight up. An instance serves one run(), since
// pos_ is not rewound and error_ is moved out. s_ is a view, so the text must outlive the parser.
template <typename J>
class Parser {
 public:
  explicit Parser(std::string_view text, RepeatedKeys repeats = RepeatedKeys::refuse) : s_(text), repeats_(repeats) {}

  std::expected<J, std::string> run() {
    // The whole text is checked before any parsing, so a bad byte near the end is reported ahead
    // of an earlier syntax error, and string() can copy bytes without checking them again.
    if (auto bad = detail::first_invalid_utf8(s_)) {
      fail(*bad, "invalid UTF-8");
      return std::unexpected(std::move(error_));
    }
    J out;
    skip_blanks();
    if (!value(out, 0)) return std::unexpected(std::move(error_));
    skip_blanks();
    if (pos_ < s_.size()) {
      fail(pos_, "trailing characters");
      return std::unexpected(std::move(error_));
    }
    return out;
  }

 private:
  bool at_end() const { return pos_ >= s_.size(); }
  // Reads without a bounds check, so callers test at_end() first.
  char peek() const { return s_[pos_]; }

  void skip_blanks() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
      ++pos_;
  }

  // Records `message` for the byte at `index` (or the end of the text) and returns false.
  bool fail(std::size_t index, std::string_view message) {
    // Rescans the text from its start to find the line; this costs nothing on success, because
    // positions are worked out just for the one error that ends the parse.
    std::size_t end = std::min(index, s_.size());
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < end; ++i) {
      if (s_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    std::size_t column = index >= s_.size() ? s_.size() - line_start : index - line_start + 1;
    error_ = std::string(message) + " at line " + std::to_string(line) + " column " + std::to_string(column);
    return false;
  }
  bool fail_here(std::string_view message) { return fail(pos_, message); }

  // Chooses the reader from the first byte; the caller has already skipped blanks. depth is the
  // number of containers around this value, so the outermost array or object runs at depth 1.
  bool value(J& out, int depth) {
    if (at_end()) return fail_here("EOF while parsing a value");
    switch (peek()) {
      case '{':
        return object(out, depth + 1);
      case '[':
        return array(out, depth + 1);
      case '"': {
        std::string text;
        if (!string(text)) return false;
        out = std::move(text);
        return true;
      }
      case 't':
        return literal("true", J(true), out);
      case 'f':
        return literal("false", J(false), out);
      case 'n':
        return literal("null", J(nullptr), out);
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return number(out);
        return fail_here("expected value");
    }
  }

  // Stops at the first byte that differs and reports that position. It does not look past the
  // word: "truex" matches here, and the x is then refused by the caller, at top level as trailing
  // characters.
  bool literal(std::string_view word, J value, J& out) {
    for (char c : word) {
      if (at_end()) return fail_here("EOF while parsing a value");
      if (peek() != c) return fail_here("expected ident");
      ++pos_;
    }
    out = std::move(value);
    return true;
  }

  bool object(J& out, int depth) {
    // Checked before the bracket is consumed, so the recursion stays bounded whatever the input:
    // 128 nested containers pass and the 129th is refused.
    if (depth > kMaxDepth) return fail_here("recursion limit exceeded");
    ++pos_;  // '{'
    out = J::object();
    auto& members = out.template get_ref<typename J::object_t&>();
    std::unordered_set<std::string> seen;
    skip_blanks();
    if (!at_end() && peek() == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      if (at_end()) return fail_here("EOF while parsing an object");
      if (peek() != '"') return fail_here("key must be a string");
      std::string key;
      if (!string(key)) return false;
      const bool repeated = !seen.insert(key).second;
      // string() has stepped past the closing quote, so pos_ - 1 points at that quote.
      if (repeated && repeats_ == RepeatedKeys::refuse) return fail(pos_ - 1, "duplicate field `" + key + "`");
      skip_blanks();
      if (at_end()) return fail_here("EOF while parsing an object");
      if (peek() != ':') return fail_here("expected `:`");
      ++pos_;
      skip_blanks();
      J member;
      // The value of a repeated key is parsed in full even though it is then dropped: pos_ has to
      // move past it, and a syntax error inside it still fails the document.
      if (!value(member, depth)) return false;
      if (repeated) {
        // Overwrites the first value, so neither occurrence survives. A third one stores the same
        // marker again.
        members[key] = J(J::value_t::discarded);  // the marker Fields refuses
      } else {
        members.emplace(std::move(key), std::move(member));
      }
      skip_blanks();
      if (at_end()) return fail_here("EOF while parsing an object");
      if (peek() == '}') {
        ++pos_;
        return true;
      }
      if (peek() != ',') return fail_here("expected `,` or `}`");
      ++pos_;
      skip_blanks();
      // Caught here to give a clearer message; otherwise the loop would answer "key must be a
      // string". At the end of the text the loop's own check reports the EOF.
      if (!at_end() && peek() == '}') return fail_here("trailing comma");
    }
  }

  bool array(J& out, int depth) {
    if (depth > kMaxDepth) return fail_here("recursion limit exceeded");
    ++pos_;  // '['
    out = J::array();
    skip_blanks();
    if (!at_end() && peek() == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      J item;
      // Items get the array's own depth; value() adds one when an item is itself a container.
      if (!value(item, depth)) return false;
      out.push_back(std::move(item));
      skip_blanks();
      if (at_end()) return fail_here("EOF while parsing a list");
      if (peek() == ']') {
        ++pos_;
        return true;
      }
      if (peek() != ',') return fail_here("expected `,` or `]`");
      ++pos_;
      skip_blanks();
      if (!at_end() && peek() == ']') return fail_here("trailing comma");
    }
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Four hex digits after "\u"; pos_ is on the first digit.
  bool hex4(unsigned& out) {
    out = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) return fail_here("EOF while parsing a string");
      int d = hex_digit(peek());
      if (d < 0) return fail_here("invalid escape");
      out = out * 16 + static_cast<unsigned>(d);
      ++pos_;
    }
    return true;
  }

  // Writes one to four bytes by size of cp: 0xE9 becomes C3 A9. string() has already refused or
  // combined surrogates, so none is encoded here, and cp is at most 0x10FFFF, which four bytes can
  // hold.
  static void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // pos_ is on the opening quote; the text is valid UTF-8 already.
  bool string(std::string& out) {
    ++pos_;
    for (;;) {
      std::size_t run = pos_;
      while (pos_ < s_.size()) {
        // Compared as unsigned: where char is signed, bytes from 0x80 up would be negative and
        // look like control characters.
        auto c = static_cast<unsigned char>(s_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++pos_;
      }
      // Plain bytes are appended as one run. A run ends at an ASCII byte or the end of the text,
      // so no multi-byte character is split.
      out.append(s_.substr(run, pos_ - run));
      if (at_end()) return fail_here("EOF while parsing a string");
      char c = peek();
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c != '\\') return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      ++pos_;
      if (at_end()) return fail_here("EOF while parsing a string");
      char e = peek();
      // Steps past the escape letter before the switch, so hex4() starts on its first digit and an
      // unknown escape is reported at pos_ - 1.
      ++pos_;
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(pos_ - 1, "lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (pos_ + 1 >= s_.size() || s_[pos_] != '\\' || s_[pos_ + 1] != 'u') {
              if (pos_ + 1 >= s_.size()) return fail(s_.size(), "EOF while parsing a string");
              return fail(pos_, "unexpected end of hex escape");
            }
            pos_ += 2;
            unsigned low;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail(pos_ - 1, "lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default:
          return fail(pos_ - 1, "invalid escape");
      }
    }
  }

  // Consumes a run of digits and tells whether there was at least one; it leaves the error message
  // to the caller.
  bool digits() {
    std::size_t start = pos_;
    while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    return pos_ > start;
  }

  // Checks the JSON grammar by hand and only then converts the span from start to pos_, because
  // from_chars accepts forms JSON forbids, such as "01". Integers try 64 bits first and fall back
  // to double.
  bool number(J& out) {
    std::size_t start = pos_;
    bool negative = peek() == '-';
    if (negative) ++pos_;
    if (at_end()) return fail_here("EOF while parsing a value");
    if (peek() == '0') {
      ++pos_;
      // A leading zero must stand alone: "0" and "0.5" pass, "01" is refused at the 1.
      if (!at_end() && peek() >= '0' && peek() <= '9') return fail_here("invalid number");
    } else if (!digits()) {
      return fail_here("invalid number");
    }
    bool is_float = false;
    if (!at_end() && peek() == '.') {
      is_float = true;
      ++pos_;
      if (at_end()) return fail_here("EOF while parsing a value");
      if (!digits()) return fail_here("invalid number");
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (at_end()) return fail_here("EOF while parsing a value");
      if (!digits()) return fail_here("invalid number");
    }
    const char* first = s_.data() + start;
    const char* last = s_.data() + pos_;
    if (!is_float) {
      if (negative) {
        // Signed and unsigned values are stored as different number types in J. Negative text goes
        // to the signed one and the rest to the unsigned one, so 18446744073709551615 stays exact
        // while 18446744073709551616 goes on to the double below.
        std::int64_t v;
        auto r = std::from_chars(first, last, v);
        if (r.ec == std::errc() && r.ptr == last) {
          out = v;
          return true;
        }
      } else {
        std::uint64_t v;
        auto r = std::from_chars(first, last, v);
        if (r.ec == std::errc() && r.ptr == last) {
          out = v;
          return true;
        }
      }
      // Too wide for 64 bits: kept as a floating-point value, as other readers do.
    }
    double d;
    auto r = std::from_chars(first, last, d);
    // from_chars reports too large and too small with the same code and leaves d unset, so
    // overflows() decides from the text: 1e-400 becomes 0.0, -1e-400 becomes -0.0, and 1e400 is an
    // error.
    if (r.ec == std::errc::result_out_of_range && !overflows(first, last)) {
      d = negative ? -0.0 : 0.0;  // underflow reads as zero
    } else if (r.ec != std::errc() || r.ptr != last || !std::isfinite(d)) {
      return fail(pos_ - 1, "number out of range");
    }
    out = d;
    return true;
  }

  // For a number out of the double range: true when it is too large, false when too small.
  static bool overflows(const char* first, const char* last) {
    if (*first == '-') ++first;
    const char* p = first;
    long long int_digits = 0, leading_fraction_zeros = 0;
    bool nonzero_seen = false;
    for (; p < last && *p >= '0' && *p <= '9'; ++p) {
      if (*p != '0') nonzero_seen = true;
      // Leading zeros are not counted, so "0.5" has no integer digits and "123" has three.
      if (nonzero_seen) ++int_digits;
    }
    if (p < last && *p == '.') {
      for (++p; p < last && *p >= '0' && *p <= '9'; ++p) {
        if (!nonzero_seen && *p == '0') ++leading_fraction_zeros;
        else nonzero_seen = true;
      }
    }
    long long exponent = 0;
    if (p < last && (*p == 'e' || *p == 'E')) {
      ++p;
      bool minus = p < last && *p == '-';
      if (p < last && (*p == '+' || *p == '-')) ++p;
      auto r = std::from_chars(p, last, exponent);
      if (r.ec != std::errc()) return !minus;  // an exponent beyond 64 bits decides alone
      if (minus) exponent = -exponent;
      // Keeps the sum below from overflowing when the exponent is close to the 64-bit limits.
      exponent = std::clamp(exponent, -(1LL << 40), 1LL << 40);
    }
    // 123e400 gives 400 + 3 = 403, too large; 0.001e-400 gives -400 - 2 = -402, too small.
    long long magnitude = int_digits > 0 ? exponent + int_digits : exponent - leading_fraction_zeros;
    return magnitude > 0;
  }

  std::string_view s_;
  RepeatedKeys repeats_;
  std::size_t pos_ = 0;
  std::string error_;
};

}  // namespace

// The view is used just during this call; the returned value owns its strings.
std::expected<Json, std::string> parse_strict(std::string_view text, RepeatedKeys repeats) {
  return Parser<Json>(text, repeats).run();
}

// Takes no repeats argument, so a duplicate key fails the document here.
std::expected<OrderedJson, std::string> parse_strict_ordered(std::string_view text) {
  return Parser<OrderedJson>(text).run();
}

}  // namespace sayo::json
