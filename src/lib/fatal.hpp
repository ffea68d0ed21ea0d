// Fatal failures: the system's unrecoverable-error path.
//
// fatal() prints the message on standard error (through the panic hook chain, which error
// reporting extends), then ends the failing thread: on the main thread the process exits with
// status 101; on any other thread the failure unwinds to the thread's guard (run_guarded), which
// ends that thread or task quietly. An exception escaping a guarded body is treated the same way.
// Callable from any thread. Never call fatal() inside a C callback on a thread other than the
// main one: there is no guard to unwind to, so the process ends with status 101.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sayo {

struct PanicInfo {
  std::string message;
  std::string thread;     // the failing thread's name ("main", "sayo-audio", "<unnamed>")
  std::string backtrace;  // symbolised frames, one per line; may be empty
  std::vector<std::uintptr_t> frames;  // return addresses where the failure was reported, innermost first
};

using PanicHook = std::function<void(const PanicInfo&)>;

// The hook chain. The default hook prints "thread '<name>' panicked:\n<message>" on stderr.
// take_panic_hook() returns the current hook and installs the default one again.
PanicHook take_panic_hook();
void set_panic_hook(PanicHook hook);

// Thrown by fatal() on threads other than the main one; caught only by run_guarded.
// Deliberately not derived from std::exception, so ordinary handlers do not swallow it.
struct PanicUnwind {
  std::string message;
};

[[noreturn]] void fatal(std::string_view message);

// Runs the panic hook for `message` without ending anything (used where a failure is
// detected after the fact, e.g. an exception caught by a guard).
void report_panic(std::string_view message);

// The main thread is the one that called mark_main_thread() (run() does so first).
void mark_main_thread();
bool on_main_thread();

// Names the calling thread: the full name for messages, the first 15 bytes for the OS.
void set_thread_name(std::string_view name);
std::string current_thread_name();

// Runs body. A fatal failure or an escaping exception inside it is reported through the hook
// chain (exceptions by their what()) and ends the body; returns the failure message then.
// On the main thread a failure exits the process with status 101 instead of returning.
// Never throws.
std::optional<std::string> run_guarded(const std::function<void()>& body) noexcept;

// Installs a std::terminate handler that reports the failure and ends the process with 101.
void install_terminate_handler();

}  // namespace sayo
