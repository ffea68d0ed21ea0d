/*
 * Checks spawned tasks, named threads and cancellation tokens, including how failures travel. A
 * task's result or failure message comes back through its join handle, while the panic hook
 * receives the same message with the thread's name. Tests that cause failures install a recorder
 * for that hook, and handles are joined through a helper with a timeout, so a stuck task fails the
 * test instead of hanging it.
 */
#include "runtime/task.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <latch>
#include <vector>

#include "runtime/cancel.hpp"
#include "runtime/channel.hpp"

namespace sayo::rt {
namespace {

using namespace std::chrono_literals;
constexpr auto kGenerous = 30s;

// Keeps the default hook's stderr output out of the way and records the messages.
class PanicRecorder {
 public:
  // The hook captures this, so the recorder has to outlive every failure it is meant to record. It
  // is called on the failing thread, hence the lock around the list.
  PanicRecorder() {
    set_panic_hook([this](const PanicInfo& info) {
      std::lock_guard lock(mutex_);
      messages_.push_back(info.thread + ": " + info.message);
    });
  }
  // Removes the hook before the mutex and the list it uses are destroyed.
  ~PanicRecorder() { (void)take_panic_hook(); }
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
};

// Flattens two layers: the outer result says whether the task ended within the timeout, the inner
// one holds its value or failure. A timeout becomes an ordinary JoinError, so callers check a
// single result.
template <typename T>
std::expected<T, JoinError> joined(JoinHandle<T>& handle) {
  auto r = handle.join_for(kGenerous);
  if (!r) return std::unexpected(JoinError{"timed out"});
  return std::move(*r);
}

TEST(Tasks, ResultsComeBackThroughTheHandle) {
  auto a = spawn([] { return 41 + 1; });
  auto b = spawn_blocking([] { return std::string("blocking"); });
  auto c = spawn([] {});
  auto d = spawn([p = std::make_unique<int>(3)] { return *p; });  // move-only captures
  EXPECT_EQ(joined(a), 42);
  EXPECT_EQ(joined(b), "blocking");
  EXPECT_TRUE(joined(c).has_value());
  EXPECT_EQ(joined(d), 3);
  EXPECT_TRUE(a.is_finished());
}

TEST(Tasks, FailingBodiesBecomeJoinErrorsAndTheProcessGoesOn) {
  PanicRecorder panics;
  // The explicit return type is needed because a body that only throws would be deduced as void,
  // and the handle would not carry an int.
  auto thrown = spawn([]() -> int { throw std::runtime_error("boom"); });
  auto fataled = spawn_blocking([]() -> int { fatal("settings serializes"); });
  auto fine = spawn([] { return 1; });

  auto t = joined(thrown);
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().message, "boom");
  auto f = joined(fataled);
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error().message, "settings serializes");
  EXPECT_EQ(joined(fine), 1);

  // Reading the list right after the joins relies on the hook having run before a handle reports
  // its failure. The two failures come from different pools in no fixed order, so the messages are
  // searched for rather than indexed.
  auto messages = panics.messages();
  EXPECT_EQ(messages.size(), 2u);
  EXPECT_NE(std::find(messages.begin(), messages.end(), "sayo-worker: boom"), messages.end());
  EXPECT_NE(std::find(messages.begin(), messages.end(), "sayo-blocking: settings serializes"), messages.end());

  // The pools still run work after the failures.
  auto after = spawn([] { return 2; });
  EXPECT_EQ(joined(after), 2);
}

// The same body runs against both pools. The unary plus turns each lambda into a function pointer,
// giving the braced list a single element type.
TEST(Tasks, PoolsGrowWhileTasksBlock) {
  // Every task waits for all the others: with a fixed number of workers this never finishes.
  for (auto spawner : {+[](std::function<void()> f) { return spawn(std::move(f)); },
                       +[](std::function<void()> f) { return spawn_blocking(std::move(f)); }}) {
    constexpr int kTasks = 24;
    // The latch opens only when the 24th task has started, so all 24 must be running at once.
    // Shared ownership keeps it alive until the last task has left wait.
    auto all_running = std::make_shared<std::latch>(kTasks);
    std::vector<JoinHandle<std::monostate>> handles;
    for (int i = 0; i < kTasks; ++i) {
      handles.push_back(spawner([all_running] {
        all_running->count_down();
        all_running->wait();
      }));
    }
    for (auto& h : handles) EXPECT_TRUE(joined(h).has_value());
  }
}

TEST(Tasks, ManySmallTasksAllRun) {
  std::atomic<int> ran = 0;
  std::vector<JoinHandle<int>> handles;
  // The counter is captured by reference and i by value, so each task returns its own index even
  // though the loop has moved on.
  for (int i = 0; i < 2000; ++i) handles.push_back(spawn([&ran, i] {
    ++ran;
    return i;
  }));
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(joined(handles[i]), i);
  EXPECT_EQ(ran.load(), 2000);
}

TEST(Threads, SpawnThreadNamesTheThread) {
  struct Seen {
    std::string name, os_name;
  };
  // The first name has 10 bytes and fits the system limit. The second has 17, so the system
  // reports "sayo-project-sc" while current_thread_name still returns it whole.
  for (std::string name : {"sayo-audio", "sayo-project-scan"}) {
    auto [tx, rx] = unbounded_channel<Seen>();
    auto started = spawn_thread(name, [sender = tx] {
      char os[32] = {};
      pthread_getname_np(pthread_self(), os, sizeof os);
      // The thread is not joined here; the message is what tells the test that both names have
      // been read.
      sender.send({current_thread_name(), os});
    });
    ASSERT_TRUE(started.has_value()) << started.error();
    { auto gone = std::move(tx); }
    auto seen = rx.recv_for(kGenerous);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->name, name);
    EXPECT_EQ(seen->os_name, name.substr(0, 15));  // the system keeps 15 bytes
  }
}

TEST(Threads, FailingThreadEndsAloneAndJoinableThreadsJoin) {
  PanicRecorder panics;
  auto t = spawn_joinable_thread("sayo-deep-scan", [] { fatal("scan failed"); });
  ASSERT_TRUE(t.has_value());
  // Joining first ensures that the hook has finished before the messages are compared.
  t->join();
  EXPECT_EQ(panics.messages(), std::vector<std::string>{"sayo-deep-scan: scan failed"});
}

TEST(Cancellation, CancelWakesEveryWaiter) {
  CancellationToken token;
  std::vector<JoinHandle<bool>> waiters;
  // Each waiter holds a copy that shares its state with token. The one-hour wait is far longer
  // than the join timeout, so a waiter that is not woken fails the join instead of returning late.
  for (int i = 0; i < 4; ++i) waiters.push_back(spawn_blocking([copy = token] { return copy.wait_for(1h); }));
  // Give the waiters a moment to block; the outcome does not depend on it.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(token.is_cancelled());
  token.cancel();
  for (auto& w : waiters) EXPECT_EQ(joined(w), true);
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_TRUE(token.stop_token().stop_requested());
  EXPECT_TRUE(token.wait_for(1h));  // already cancelled: returns at once
}

TEST(Cancellation, WaitWithoutCancelTimesOutAndTokensAreDistinct) {
  CancellationToken a, b;
  EXPECT_FALSE(a.wait_for(1ms));
  auto copy = a;
  EXPECT_TRUE(copy == a);
  // Equality means shared state, not equal status: both tokens are uncancelled here and still
  // differ.
  EXPECT_FALSE(a == b);
  copy.cancel();
  EXPECT_TRUE(a.is_cancelled());
  EXPECT_FALSE(b.is_cancelled());
}

}  // namespace
}  // namespace sayo::rt
