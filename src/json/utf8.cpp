#include "json/utf8.hpp"

#include "json/strict.hpp"

namespace sayo::json {
namespace detail {
namespace {

// Length of the valid UTF-8 sequence starting at text[i] (1..4), or 0 when it is invalid;
// `prefix` receives how many bytes form the longest valid prefix of a sequence (at least 1),
// which is what one replacement character stands for.
std::size_t utf8_sequence(std::string_view text, std::size_t i, std::size_t* prefix) {
  auto byte = [&](std::size_t k) -> unsigned { return static_cast<unsigned char>(text[k]); };
  unsigned b0 = byte(i);
  if (prefix) *prefix = 1;
  if (b0 < 0x80) return 1;
  std::size_t len;
  unsigned lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;       // overlong
    else if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;       // overlong
    else if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= text.size()) return 0;
    unsigned b = byte(i + k);
    unsigned min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) return 0;
    if (prefix) *prefix = k + 1;
  }
  return len;
}

}  // namespace

std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = utf8_sequence(text, i, nullptr);
    if (len == 0) return i;
    i += len;
  }
  return std::nullopt;
}

}  // namespace detail

bool valid_utf8(std::string_view bytes) { return !detail::first_invalid_utf8(bytes).has_value(); }

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t prefix = 1;
    std::size_t len = detail::utf8_sequence(bytes, i, &prefix);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // A truncated but otherwise valid prefix is one replacement; a bad lead byte is one too.
      i += prefix;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::string exception_text(const Json::exception& error) {
  std::string_view what = error.what();
  if (auto close = what.find("] "); what.starts_with("[json.exception.") && close != std::string_view::npos)
    what.remove_prefix(close + 2);
  return lossy_utf8(what);
}

std::string truncate_utf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut));
}

}  // namespace sayo::json
