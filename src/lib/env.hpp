// Reading environment variables. Any thread (the environment is not changed after start-up).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sayo::env {

// The raw bytes; nullopt when unset.
std::optional<std::string> raw(const char* name);

// nullopt when unset or when the value is not valid UTF-8 (such a value counts as unset).
std::optional<std::string> utf8(const char* name);

bool valid_utf8(std::string_view text);

}  // namespace sayo::env
