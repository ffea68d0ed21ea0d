// The main thread and how work reaches it: the thread that claims it owns GLib's default main
// context and runs its loop; other threads post work with run_on_main (never waits) or
// run_on_main_wait (waits for a value; never call it holding a lock the main thread takes).
// Callable from any thread.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <variant>

#include "lib/fatal.hpp"

namespace sayo::host {

// Makes the calling thread the main thread: it owns GLib's default main context from now on,
// so work posted from other threads always waits for the main loop instead of running on the
// poster's thread when the loop happens to be idle.
void claim_main_thread();

// Posts fn to the main loop and returns at once; posted functions run in order. A function that
// never runs (the loop has ended) is still destroyed. On the main thread fn runs at once.
void run_on_main(std::function<void()> fn);

// Always queues fn for a later turn of the main loop, also on the main thread (for work that
// must not run inside the current callback, such as freeing the object that made it).
void defer_on_main(std::function<void()> fn);

// True once the main loop has ended for good; waiting callers stop waiting then.
bool main_loop_ended();

namespace detail {
void set_main_loop_ended(bool ended);
}

// Runs fn on the main thread and waits for its result. Fails with "the application has quit"
// when the main loop ends before fn ran.
template <typename F, typename R = std::invoke_result_t<F>>
std::expected<R, std::string> run_on_main_wait(F&& fn);

// Starts work on the main thread that reports later through the callback it is handed (an
// asynchronous launch, a dialog), and waits for the report. For worker threads only: on the
// main thread the work could never report while this waits. Fails with "the application has
// quit" when the main loop ends first.
template <typename R>
std::expected<R, std::string> run_on_main_until(std::function<void(std::function<void(R)>)> start) {
  if (sayo::on_main_thread()) return std::unexpected(std::string("cannot wait for the main thread on it"));
  if (main_loop_ended()) return std::unexpected(std::string("the application has quit"));
  struct Slot {
    std::promise<R> promise;
    std::once_flag once;
  };
  auto slot = std::make_shared<Slot>();
  auto future = slot->promise.get_future();
  run_on_main([slot, start = std::move(start)] {
    start([slot](R value) { std::call_once(slot->once, [&] { slot->promise.set_value(std::move(value)); }); });
  });
  while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    if (main_loop_ended()) return std::unexpected(std::string("the application has quit"));
  }
  return future.get();
}

template <typename F, typename R>
std::expected<R, std::string> run_on_main_wait(F&& fn) {
  using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  auto task = std::make_shared<std::decay_t<F>>(std::forward<F>(fn));
  auto call = [task]() -> Value {
    if constexpr (std::is_void_v<R>) {
      (*task)();
      return {};
    } else {
      return (*task)();
    }
  };
  auto finish = [](Value v) -> std::expected<R, std::string> {
    if constexpr (std::is_void_v<R>) return {};
    else return v;
  };
  if (sayo::on_main_thread()) return finish(call());
  if (main_loop_ended()) return std::unexpected(std::string("the application has quit"));
  auto promise = std::make_shared<std::promise<Value>>();
  auto future = promise->get_future();
  run_on_main([promise, call] {
    try {
      promise->set_value(call());
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  // The main loop may end with this still queued; look again now and then.
  while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    if (main_loop_ended()) return std::unexpected(std::string("the application has quit"));
  }
  return finish(future.get());
}

}  // namespace sayo::host
