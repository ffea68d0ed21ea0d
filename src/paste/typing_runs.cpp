#include "paste/typing_runs.hpp"

#include <algorithm>

namespace sayo::paste {

Run next_run(std::span<const unsigned long> syms, std::size_t from, const LayoutKeys& keys, std::size_t typed_max) {
  const auto rest = syms.subspan(from);
  const bool all_typed = std::all_of(rest.begin(), rest.end(), [&](unsigned long sym) { return keys.places.contains(sym); });
  if (!all_typed) return {syms.size(), true};
  return {from + std::min(std::max<std::size_t>(typed_max, 1), rest.size()), false};
}

}  // namespace sayo::paste
