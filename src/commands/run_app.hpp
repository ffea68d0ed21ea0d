// The start-up sequence after error reporting: logging, settings, then (later) the desktop
// application and its event loop. Main thread; called once, by run().
#pragma once

namespace sayo::commands {

// Does not return. Until the desktop host exists it ends the process with status 0 after
// reading the settings; it never needs a display.
[[noreturn]] void run_app();

}  // namespace sayo::commands
