#include "paste/typing_runs.hpp"

namespace sayo::paste {

Run next_run(std::span<const unsigned long> syms, std::size_t from, const LayoutKeys& keys, std::size_t typed_max) {
  const auto has = [&](std::size_t i) { return keys.places.contains(syms[i]); };
  const std::size_t n = syms.size();
  std::size_t end = from;
  if (has(from)) {
    while (end < n && end - from < typed_max && has(end)) ++end;
    return {end, false};
  }
  for (;;) {
    while (end < n && !has(end)) ++end;
    std::size_t gap = 0;
    while (end + gap < n && gap <= kPasteGap && has(end + gap)) ++gap;
    if (gap == 0 || gap > kPasteGap || end + gap == n) return {end, true};
    end += gap;
  }
}

}  // namespace sayo::paste
