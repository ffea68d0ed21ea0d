// Tasks. spawn() runs a task on the async pool and spawn_blocking() short blocking work on the
// blocking pool; both pools grow as needed (a task may block its thread) and shrink when idle.
// spawn_thread() starts a dedicated named thread. Every body runs under run_guarded: a fatal
// failure or an escaping exception ends that body only and is reported as a JoinError.
// All functions are callable from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <variant>
#include <utility>

#include "lib/fatal.hpp"

namespace sayo::rt {

struct JoinError {
  std::string message;  // the failure message of the body that failed
};

namespace detail {
template <typename T>
struct JoinState {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<std::expected<T, JoinError>> result;
  void set(std::expected<T, JoinError> r) {
    {
      std::lock_guard lock(mutex);
      result.emplace(std::move(r));
    }
    done.notify_all();
  }
};

enum class PoolKind { async, blocking };
// Queues job on the pool; starts a worker when none is idle. Never fails.
void submit(PoolKind pool, std::function<void()> job);
}  // namespace detail

// A handle to the result of a task. Dropping it detaches the task.
template <typename T>
class JoinHandle {
 public:
  explicit JoinHandle(std::shared_ptr<detail::JoinState<T>> s) : state_(std::move(s)) {}

  std::expected<T, JoinError> join() {
    std::unique_lock lock(state_->mutex);
    state_->done.wait(lock, [&] { return state_->result.has_value(); });
    return std::move(*state_->result);
  }

  // nullopt on time-out.
  template <typename Rep, typename Period>
  std::optional<std::expected<T, JoinError>> join_for(std::chrono::duration<Rep, Period> d) {
    std::unique_lock lock(state_->mutex);
    if (!state_->done.wait_for(lock, d, [&] { return state_->result.has_value(); })) return std::nullopt;
    return std::move(*state_->result);
  }

  bool is_finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->result.has_value();
  }

 private:
  std::shared_ptr<detail::JoinState<T>> state_;
};

namespace detail {
template <typename F, typename R = std::invoke_result_t<F>>
std::pair<std::function<void()>, JoinHandle<std::conditional_t<std::is_void_v<R>, std::monostate, R>>>
wrap(F&& f) {
  using T = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  auto state = std::make_shared<JoinState<T>>();
  auto fn = std::make_shared<std::decay_t<F>>(std::forward<F>(f));
  std::function<void()> job = [state, fn] {
    std::optional<T> value;
    auto failure = run_guarded([&] {
      if constexpr (std::is_void_v<R>) {
        (*fn)();
        value.emplace();
      } else {
        value.emplace((*fn)());
      }
    });
    if (failure) state->set(std::unexpected(JoinError{std::move(*failure)}));
    else state->set(std::move(*value));
  };
  return {std::move(job), JoinHandle<T>(state)};
}
}  // namespace detail

// The result type of a void body is std::monostate.
template <typename F>
auto spawn(F&& f) {
  auto [job, handle] = detail::wrap(std::forward<F>(f));
  detail::submit(detail::PoolKind::async, std::move(job));
  return handle;
}

template <typename F>
auto spawn_blocking(F&& f) {
  auto [job, handle] = detail::wrap(std::forward<F>(f));
  detail::submit(detail::PoolKind::blocking, std::move(job));
  return handle;
}

// A dedicated thread named `name`, detached; its body runs under run_guarded.
// Fails with the system's error text when the thread cannot be started.
std::expected<void, std::string> spawn_thread(std::string name, std::function<void()> body);

// A joinable dedicated thread (for capture and scan threads that are joined).
std::expected<std::thread, std::string> spawn_joinable_thread(std::string name, std::function<void()> body);

}  // namespace sayo::rt
