/*
 * Turns a fatal failure into one report, followed by process exit or by unwinding. fatal(),
 * run_guarded() and the terminate handler all report through report_panic(), which collects the
 * stack and calls the current hook. On the main thread the process then exits with status 101;
 * elsewhere fatal() throws PanicUnwind, which also tells whoever catches it that the report was
 * already made. mark_main_thread() has to run first, since until then no running thread counts as
 * the main one.
 */
#include "lib/fatal.hpp"

#include "lib/backtrace.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>

namespace sayo {
namespace {

thread_local std::string t_thread_name;
std::thread::id g_main_thread;

void default_hook(const PanicInfo& info) {
  std::fprintf(stderr, "thread '%s' panicked:\n%s\n", info.thread.c_str(), info.message.c_str());
  std::fflush(stderr);
}

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}
PanicHook& hook_slot() {
  static PanicHook hook = default_hook;
  return hook;
}

[[noreturn]] void exit_process() {
  // _Exit need not write out buffered stdio data, so it is flushed by hand.
  std::fflush(stdout);
  std::fflush(stderr);
  // Static destructors and atexit handlers may race threads that still run.
  std::_Exit(101);
}

}  // namespace

PanicHook take_panic_hook() {
  std::lock_guard lock(hook_mutex());
  PanicHook taken = std::move(hook_slot());
  // A moved-from std::function has an unspecified state, so the slot is refilled before the lock
  // is released.
  hook_slot() = default_hook;
  return taken;
}

void set_panic_hook(PanicHook hook) {
  std::lock_guard lock(hook_mutex());
  hook_slot() = std::move(hook);
}

void report_panic(std::string_view message) {
  PanicHook hook;
  {
    std::lock_guard lock(hook_mutex());
    // The hook is copied and called after the lock is released, so it may itself take or set the
    // hook without deadlock.
    hook = hook_slot();
  }
  PanicInfo info{std::string(message), current_thread_name(), {}, {}};
  try {
    info.frames = capture_frames();
    info.backtrace = format_frames(info.frames);
  } catch (...) {
    // Out of memory: report the failure without its stack.
  }
  // Calling an empty std::function would throw, so an empty hook means no report.
  if (hook) hook(info);
}

void fatal(std::string_view message) {
  report_panic(message);
  if (on_main_thread()) exit_process();
  throw PanicUnwind{std::string(message)};
}

void mark_main_thread() {
  g_main_thread = std::this_thread::get_id();
  if (t_thread_name.empty()) t_thread_name = "main";
}

bool on_main_thread() { return g_main_thread == std::this_thread::get_id(); }

void set_thread_name(std::string_view name) {
  t_thread_name = std::string(name);
  // Linux allows 15 bytes plus the terminator and refuses longer names; t_thread_name keeps the
  // full one.
  std::string os_name(name.substr(0, 15));
  pthread_setname_np(pthread_self(), os_name.c_str());
}

std::string current_thread_name() { return t_thread_name.empty() ? std::string("<unnamed>") : t_thread_name; }

std::optional<std::string> run_guarded(const std::function<void()>& body) noexcept {
  std::optional<std::string> failure;
  try {
    body();
  } catch (const PanicUnwind& p) {
    failure = p.message;  // already reported by fatal()
  } catch (const std::exception& e) {
    failure = e.what();
    report_panic(*failure);
  } catch (...) {
    failure = "unknown exception";
    report_panic(*failure);
  }
  // On the main thread a failure therefore does not return to the caller.
  if (failure && on_main_thread()) exit_process();
  return failure;
}

void install_terminate_handler() {
  std::set_terminate([] {
    std::string message = "terminate called without an active exception";
    bool reported = false;
    // No current exception, as when a joinable std::thread is destroyed, leaves the first message
    // in place.
    if (auto e = std::current_exception()) {
      try {
        std::rethrow_exception(e);
      } catch (const PanicUnwind& p) {
        message = p.message;
        reported = true;
      } catch (const std::exception& ex) {
        message = ex.what();
      } catch (...) {
        message = "unknown exception";
      }
    }
    if (!reported) report_panic(message);
    exit_process();
  });
}

}  // namespace sayo
