#include "lib/entry.hpp"

#include <signal.h>

#include "commands/run_app.hpp"
#include "lib/fatal.hpp"
#include "lib/reporting.hpp"

namespace sayo {
namespace {

void on_broken_pipe(int) {}

}  // namespace

void quiet_broken_pipes() {
  struct sigaction action {};
  action.sa_handler = on_broken_pipe;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGPIPE, &action, nullptr);
}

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
