// Durations in log fields, written like "4.96s", "499.9ms", "12µs" or "80ns": the largest unit
// below the value, with every significant fractional digit. Any thread.
#pragma once

#include <chrono>
#include <string>

namespace sayo::state {

std::string format_duration(std::chrono::nanoseconds duration);

}  // namespace sayo::state
