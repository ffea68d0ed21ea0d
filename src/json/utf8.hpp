// UTF-8 scanning shared by the parser and the text helpers of json/strict.hpp. Internal.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace sayo::json::detail {

// Byte offset of the first byte that does not start a valid UTF-8 sequence (overlong forms,
// surrogates and code points above U+10FFFF are invalid), or nullopt.
std::optional<std::size_t> first_invalid_utf8(std::string_view text);

}  // namespace sayo::json::detail
