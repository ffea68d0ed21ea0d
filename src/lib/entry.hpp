// The entry: run() sets up error reporting, then hands control to run_app for good.
// Main thread only, before any other thread exists.
#pragma once

namespace sayo {

// From here on a write to a pipe or socket whose reader has gone (a clipboard reader that left
// early, a log reader that ended) fails with EPIPE instead of ending the process with SIGPIPE.
// Child processes start with SIGPIPE's default again (a handler, unlike an ignore, does not
// survive exec). The first thing main() does.
void quiet_broken_pipes();

[[noreturn]] void run();

}  // namespace sayo
