// The process environment, read through one kind of reader: code that looks at the environment
// takes an env::Reader, so tests give it their own. Any thread (the environment is not changed
// after start-up).
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace sayo::env {

// One variable's raw bytes; none when unset.
using Reader = std::function<std::optional<std::string>(const char* name)>;

// This process's variable.
std::optional<std::string> raw(const char* name);

// raw() as a Reader.
Reader process();

}  // namespace sayo::env
