// How the remote-desktop typist cuts a text: runs of keys while the layout has every character
// still to come, else the rest in one paste. A key sent after a paste can reach the application
// before the pasted text (it reads the clipboard while the keys behind wait in its queue), so
// nothing is ever typed after a paste; and a paste in the middle would need the clipboard given
// back before the next one, which the application may read instead. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <span>

#include "paste/layout_keys.hpp"

namespace sayo::paste {

// Keys typed before the typist waits for the portal (and reads the layout again).
inline constexpr std::size_t kTypedRun = 64;

struct Run {
  std::size_t end = 0;  // one past the run's last keysym
  bool paste = false;
};

// The run that starts at `from` (< syms.size()): when the layout has every keysym from there to
// the end on a key that types it whatever is locked, the next `typed_max` of them (or fewer at
// the end), typed; else all the rest, pasted.
Run next_run(std::span<const unsigned long> syms, std::size_t from, const LayoutKeys& keys,
             std::size_t typed_max = kTypedRun);

}  // namespace sayo::paste
