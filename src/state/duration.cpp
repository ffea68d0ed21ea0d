/*
 * Picks the largest unit that leaves a whole part of at least 1, splits the value by integer
 * division and prints both parts, so nothing is rounded.
 */
#include "state/duration.hpp"

#include <cstdint>

namespace sayo::state {
namespace {

// integer part, then the fraction (of `scale` units) without trailing zeros.
std::string decimal(std::uint64_t whole, std::uint64_t fraction, std::uint64_t scale, const char* unit) {
  std::string text = std::to_string(whole);
  if (fraction != 0) {
    std::string digits;
    // Digits come out from the highest place, which keeps leading zeros: 50'000'000 of
    // 1'000'000'000 gives 050000000, trimmed to 05, as in 4.05s.
    for (std::uint64_t d = scale / 10; d > 0; d /= 10) {
      digits += static_cast<char>('0' + fraction / d % 10);
    }
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text + unit;
}

}  // namespace

std::string format_duration(std::chrono::nanoseconds duration) {
  // A negative duration prints as 0ns.
  const std::uint64_t ns = duration.count() < 0 ? 0 : static_cast<std::uint64_t>(duration.count());
  if (ns >= 1'000'000'000) return decimal(ns / 1'000'000'000, ns % 1'000'000'000, 1'000'000'000, "s");
  if (ns >= 1'000'000) return decimal(ns / 1'000'000, ns % 1'000'000, 1'000'000, "ms");
  if (ns >= 1'000) return decimal(ns / 1'000, ns % 1'000, 1'000, "µs");
  return std::to_string(ns) + "ns";
}

}  // namespace sayo::state
