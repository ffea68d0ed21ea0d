/*
 * Turns JSON values into text, both for error messages and for output, and gives checked access to
 * the members of an object. describe() words a value, and invalid_type() and invalid_value() wrap
 * that wording; Fields::of() uses the former to refuse anything but an object. Member access goes
 * through Fields::find(), and lookup() adds the refusal of keys the parser marked as repeated. The
 * four dump functions share one writer that differs by indent. Nothing here keeps state between
 * calls.
 */
#include "json/strict.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace sayo::json {
namespace {

// A floating-point value in the service's own number form: shortest round-trip digits, never an
// exponent, and ".0" when nothing follows the point.
std::string float_text(double d) {
  // NaN and infinities leave first, because their to_chars text has no 'e' for the code below to
  // split on.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, r.ptr);  // "-1.2345e+19"
  std::string out;
  std::size_t i = 0;
  if (sci[i] == '-') {
    out += '-';
    ++i;
  }
  std::size_t e = sci.find('e');
  std::string digits;
  // Collects the digits without sign or point, so that the point can be placed again from the
  // exponent alone.
  for (std::size_t k = i; k < e; ++k)
    if (sci[k] != '.') digits += sci[k];
  int exponent = std::stoi(sci.substr(e + 1));
  if (exponent >= 0) {
    auto int_len = static_cast<std::size_t>(exponent) + 1;
    // 1500 arrives as "1.5e+03": digits "15" and int_len 4, so two zeros are added to give
    // "1500.0". 12.5 has digits "125" and int_len 2, so it is split into "12.5".
    if (digits.size() <= int_len) {
      out += digits + std::string(int_len - digits.size(), '0') + ".0";
    } else {
      out += digits.substr(0, int_len) + "." + digits.substr(int_len);
    }
  } else {
    // 0.0025 arrives as "2.5e-03": 3 - 1 = 2 zeros follow the point, then "25".
    out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  }
  return out;
}


template <typename J>
std::string dump_with(const J& value, int indent) {
  // Invalid UTF-8 inside a string is replaced rather than thrown: a writer never fails.
  return value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    // Kept apart from the signed case, since values above the int64 maximum would come out
    // negative there.
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + float_text(value.get<double>()) + "`";
    case Json::value_t::string:
      return "string " + debug_quote(value.get_ref<const std::string&>());
    case Json::value_t::object:
      return "map";
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::discarded:
      break;
  }
  return "unit value";
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& value, std::string_view expected) {
  return "invalid value: " + describe(value) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

// The wording depends on how many choices there are; they are listed in the caller's order.
std::string unknown_variant(std::string_view value, std::initializer_list<std::string_view> expected) {
  std::string out = "unknown variant `" + std::string(value) + "`, ";
  auto quoted = [](std::string_view s) { return "`" + std::string(s) + "`"; };
  if (expected.size() == 0) return out + "there are no variants";
  auto it = expected.begin();
  if (expected.size() == 1) return out + "expected " + quoted(*it);
  if (expected.size() == 2) return out + "expected " + quoted(it[0]) + " or " + quoted(it[1]);
  out += "expected one of ";
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (i) out += ", ";
    out += quoted(it[i]);
  }
  return out;
}

// Keeps a pointer to value, not a copy, so value must outlive the Fields. The check here is what
// lets find() treat object_ as an object.
std::expected<Fields, std::string> Fields::of(const Json& value, std::string_view expected) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, expected));
  return Fields(&value);
}

// The pointer leads into the object itself and is null when the key is absent.
const Json* Fields::find(std::string_view key) const {
  auto it = object_->find(std::string(key));
  return it == object_->end() ? nullptr : &*it;
}

// An absent key is not an error here: it comes back as a null pointer, and the caller decides what
// absence means.
std::expected<const Json*, std::string> Fields::lookup(std::string_view key) const {
  const Json* v = find(key);
  if (v && v->is_discarded()) return std::unexpected("duplicate field `" + std::string(key) + "`");
  return v;
}

// Uses find(), not lookup(), so a key marked as repeated counts as present; is_null() answers
// false for it.
bool Fields::has(std::string_view key) const { return find(key) != nullptr; }

bool Fields::is_null(std::string_view key) const {
  const Json* v = find(key);
  return v && v->is_null();
}

// An indent of -1 makes nlohmann write everything on one line.
std::string dump_compact(const Json& value) { return dump_with(value, -1); }
std::string dump_compact(const OrderedJson& value) { return dump_with(value, -1); }
std::string dump_pretty(const Json& value) { return dump_with(value, 2); }
std::string dump_pretty(const OrderedJson& value) { return dump_with(value, 2); }

std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          char esc[16];
          std::snprintf(esc, sizeof esc, "\\u{%x}", u);
          out += esc;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

}  // namespace sayo::json
