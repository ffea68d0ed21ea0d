// Broadcast channel: every receiver sees every value sent after it subscribed, while the
// channel keeps the last `capacity` values. A receiver that falls further behind is told how
// many values it missed (BroadcastError::lagged with `missed`) and resumes at the oldest kept
// value. Any thread; each receiver is used by one thread at a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>

namespace sayo::rt {

// Senders and receivers share one state behind a mutex. Sending appends a value and advances a
// sequence number, while each receiver holds just its own position in that sequence. A read
// compares the position with the oldest kept and the next number, and yields a value, a lag, or
// closed or empty. Values are copied out, since other receivers may still need them. A moved-from
// sender or receiver has no state, so it can be destroyed or assigned to but not used to send or
// receive.
struct BroadcastError {
  enum Kind { lagged, closed, empty } kind;
  std::uint64_t missed = 0;  // for lagged
};

namespace detail {
// The sequence number of values[i] is oldest_seq() + i, which holds because send changes the deque
// and next_seq under one lock. With next_seq 10 and 4 values kept, the oldest is 6.
template <typename T>
struct BroadcastState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> values;       // the last `capacity` values
  std::uint64_t next_seq = 0;  // sequence number of the next value sent
  std::size_t capacity;
  // Counted apart from the shared_ptr's owners, because receivers own the state too and could not
  // tell when the last sender has gone.
  std::size_t senders = 0;
  std::size_t receivers = 0;
  // A capacity of 0 becomes 1; otherwise send would remove each value right after adding it.
  explicit BroadcastState(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
  std::uint64_t oldest_seq() const { return next_seq - values.size(); }
};
}  // namespace detail

template <typename T>
class BroadcastReceiver;

template <typename T>
class BroadcastSender {
 public:
  BroadcastSender(const BroadcastSender& o) : state_(o.state_) { attach(); }
  // Takes over the other sender's place in the count, so nothing is attached here and the
  // moved-from destructor must not subtract.
  BroadcastSender(BroadcastSender&& o) noexcept : state_(std::move(o.state_)) {}
  // The by-value parameter leaves with the old state, and its destructor does the detaching.
  BroadcastSender& operator=(BroadcastSender o) noexcept {
    std::swap(state_, o.state_);
    return *this;
  }
  ~BroadcastSender() {
    if (!state_) return;
    bool last;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    // Wakes receivers blocked in recv, which would otherwise wait for a value that can no longer
    // come.
    if (last) state_->ready.notify_all();
  }

  // Returns how many receivers can see the value; 0 means nobody listens and it is dropped.
  std::size_t send(T value) const {
    std::size_t receivers;
    {
      std::lock_guard lock(state_->mutex);
      receivers = state_->receivers;
      // next_seq does not advance either, so a dropped value is never reported as missed.
      if (receivers == 0) return 0;
      state_->values.push_back(std::move(value));
      if (state_->values.size() > state_->capacity) state_->values.pop_front();
      ++state_->next_seq;
    }
    state_->ready.notify_all();
    return receivers;
  }

  BroadcastReceiver<T> subscribe() const;

  std::size_t receiver_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers;
  }

 private:
  template <typename U>
  friend std::pair<BroadcastSender<U>, BroadcastReceiver<U>> broadcast(std::size_t);
  explicit BroadcastSender(std::shared_ptr<detail::BroadcastState<T>> s) : state_(std::move(s)) { attach(); }
  void attach() {
    if (!state_) return;  // a copy of a moved-from sender is moved-from too
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  std::shared_ptr<detail::BroadcastState<T>> state_;
};

template <typename T>
class BroadcastReceiver {
 public:
  BroadcastReceiver(BroadcastReceiver&& o) noexcept : state_(std::move(o.state_)), next_(o.next_) {}
  BroadcastReceiver& operator=(BroadcastReceiver&& o) noexcept {
    if (this != &o) {
      detach();
      state_ = std::move(o.state_);
      next_ = o.next_;
    }
    return *this;
  }
  BroadcastReceiver(const BroadcastReceiver&) = delete;
  BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
  ~BroadcastReceiver() { detach(); }

  std::expected<T, BroadcastError> recv() {
    std::unique_lock lock(state_->mutex);
    // The end of the senders also ends the wait, but values still kept are delivered before closed
    // is returned.
    state_->ready.wait(lock, [&] { return next_ < state_->next_seq || state_->senders == 0; });
    return take_locked();
  }

  template <typename Rep, typename Period>
  std::expected<T, BroadcastError> recv_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait_for(lock, timeout, [&] { return next_ < state_->next_seq || state_->senders == 0; });
    return take_locked();
  }

  // With a zero timeout the condition is still checked, so a waiting value is returned and
  // otherwise empty comes back at once.
  std::expected<T, BroadcastError> try_recv() { return recv_for(std::chrono::seconds(0)); }

 private:
  friend class BroadcastSender<T>;
  template <typename U>
  friend std::pair<BroadcastSender<U>, BroadcastReceiver<U>> broadcast(std::size_t);
  BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> s, std::uint64_t next)
      : state_(std::move(s)), next_(next) {}
  void detach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    --state_->receivers;
  }
  std::expected<T, BroadcastError> take_locked() {
    auto& s = *state_;
    if (next_ < s.oldest_seq()) {
      // With capacity 4, position 2 and next_seq 10, the oldest is 6: 4 values are reported missed
      // and the next call returns number 6.
      std::uint64_t missed = s.oldest_seq() - next_;
      next_ = s.oldest_seq();
      return std::unexpected(BroadcastError{BroadcastError::lagged, missed});
    }
    if (next_ < s.next_seq) {
      T value = s.values[next_ - s.oldest_seq()];
      // Advances after the copy, so a copy that throws leaves the value to be read again.
      ++next_;
      return value;
    }
    if (s.senders == 0) return std::unexpected(BroadcastError{BroadcastError::closed});
    return std::unexpected(BroadcastError{BroadcastError::empty});
  }
  std::shared_ptr<detail::BroadcastState<T>> state_;
  std::uint64_t next_;
};

template <typename T>
BroadcastReceiver<T> BroadcastSender<T>::subscribe() const {
  // Counting the receiver and taking its position under one lock means a concurrent send either
  // precedes it entirely or is seen by it.
  std::lock_guard lock(state_->mutex);
  ++state_->receivers;
  return BroadcastReceiver<T>(state_, state_->next_seq);
}

template <typename T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast(std::size_t capacity) {
  auto state = std::make_shared<detail::BroadcastState<T>>(capacity);
  BroadcastSender<T> tx(state);
  // Subscribed before the pair is handed out, so the first send already has a listener.
  auto rx = tx.subscribe();
  return {std::move(tx), std::move(rx)};
}

}  // namespace sayo::rt
