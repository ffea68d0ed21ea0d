#include "lib/entry.hpp"

#include "commands/run_app.hpp"
#include "lib/fatal.hpp"
#include "lib/reporting.hpp"

namespace sayo {

void run() {
  mark_main_thread();
  install_terminate_handler();
  // Held for the rest of the process: the client is never closed, so a normal exit does not
  // wait for queued events.
  static const reporting::ClientGuard guard = reporting::init_error_reporting();
  if (guard.enabled()) reporting::install_flush_hook();
  commands::run_app();
}

}  // namespace sayo
