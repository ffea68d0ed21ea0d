// The entry: run() sets up error reporting, then hands control to run_app for good.
// Main thread only, before any other thread exists.
#pragma once

namespace sayo {
[[noreturn]] void run();
}
