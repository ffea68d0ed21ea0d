// A stand-in for the entry that stops after error reporting is set up, then fails on request:
//   status    print whether a client runs, how many threads it started, the release
//   worker    fatal failure on a guarded worker thread; the main thread goes on and exits 0
//   main      fatal failure on the main thread
//   uncaught  an exception escapes an unguarded thread
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "lib/fatal.hpp"
#include "lib/reporting.hpp"

namespace {

int thread_count() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "status";
  sayo::mark_main_thread();
  sayo::install_terminate_handler();
  const int before = thread_count();
  static const sayo::reporting::ClientGuard guard = sayo::reporting::init_error_reporting();
  if (guard.enabled()) sayo::reporting::install_flush_hook();

  if (mode == "status") {
    std::printf("client=%d threads_started=%d release=%s\n", guard.enabled() ? 1 : 0, thread_count() - before,
                sayo::reporting::RELEASE.c_str());
    return 0;
  }
  if (mode == "worker") {
    std::thread worker([] {
      sayo::set_thread_name("probe-worker");
      static_cast<void>(sayo::run_guarded([] { sayo::fatal("probe failure on a worker"); }));
    });
    worker.join();
    std::puts("main continues");
    return 0;
  }
  if (mode == "main") sayo::fatal("probe failure on main");
  if (mode == "uncaught") {
    std::thread worker([] { throw std::runtime_error("probe exception escaped a thread"); });
    worker.join();
  }
  return 2;
}
