// How the remote-desktop typist cuts a text: runs of characters the layout has, typed as key
// presses, and stretches of characters it lacks, pasted. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <span>

#include "paste/layout_keys.hpp"

namespace sayo::paste {

// Keys typed before the typist waits for the portal (and reads the layout again).
inline constexpr std::size_t kTypedRun = 64;
// Characters the layout has that a paste takes along rather than end there: one paste for
// "你好 世界" instead of two around a typed space.
inline constexpr std::size_t kPasteGap = 2;

struct Run {
  std::size_t end = 0;  // one past the run's last keysym
  bool paste = false;
};

// The run that starts at `from` (< syms.size()): at most `typed_max` keysyms the layout has,
// or a stretch that begins and ends with keysyms it lacks, with gaps of at most kPasteGap
// keysyms it has inside.
Run next_run(std::span<const unsigned long> syms, std::size_t from, const LayoutKeys& keys,
             std::size_t typed_max = kTypedRun);

}  // namespace sayo::paste
