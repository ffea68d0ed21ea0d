#include "paste/typing_runs.hpp"

#include <algorithm>

namespace sayo::paste {

Run next_run(std::span<const unsigned long> syms, std::size_t from, const LayoutKeys& keys, std::size_t typed_max) {
  const auto rest = syms.subspan(from);
  // The seat's locks cannot be read, so only what types the same under any of them is typed.
  const bool all_typed = std::all_of(rest.begin(), rest.end(), [&](unsigned long sym) {
    const auto place = keys.places.find(sym);
    return place != keys.places.end() && place->second.same_under_locks;
  });
  if (!all_typed) return {syms.size(), true};
  return {from + std::min(std::max<std::size_t>(typed_max, 1), rest.size()), false};
}

}  // namespace sayo::paste
