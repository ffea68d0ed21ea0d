// The waveform popover: a small borderless window floating near the bottom centre of the
// primary monitor while a recording is armed, running or being processed. Created on first use
// and reused afterwards. It never takes the keyboard focus, when created or reused: the
// transcript is typed into whatever the user was working in. Any thread; window work is carried
// to the main thread.
#pragma once

#include "host/host.hpp"

namespace sayo::commands {

// Shows the popover, creating and placing it the first time.
host::Result show_popover_window(host::App& app);

// Hides it when it exists; a missing window is a success.
host::Result hide_popover_window(host::App& app);

}  // namespace sayo::commands
