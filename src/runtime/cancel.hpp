// Cancellation token shared by copies: cancel() from any thread wakes every waiter.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>

namespace sayo::rt {

class CancellationToken {
 public:
  CancellationToken() : state_(std::make_shared<State>()) {}

  void cancel() const {
    {
      std::lock_guard lock(state_->mutex);
      state_->source.request_stop();
    }
    state_->cv.notify_all();
  }
  bool is_cancelled() const { return state_->source.stop_requested(); }
  std::stop_token stop_token() const { return state_->source.get_token(); }

  // Sleeps for `d` unless cancelled first; returns true when cancelled.
  template <typename Rep, typename Period>
  bool wait_for(std::chrono::duration<Rep, Period> d) const {
    std::unique_lock lock(state_->mutex);
    return state_->cv.wait_for(lock, d, [&] { return state_->source.stop_requested(); });
  }

  bool operator==(const CancellationToken& o) const { return state_ == o.state_; }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::stop_source source;
  };
  std::shared_ptr<State> state_;
};

}  // namespace sayo::rt
