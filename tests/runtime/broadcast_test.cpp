/*
 * Checks the broadcast channel's lag, subscription and closing rules on one thread, then its
 * blocking receives with four reader threads. Each test creates a sender and receiver pair, sends
 * integers, and compares what comes out with the expected value or error kind. Ends are dropped by
 * moving them into a local inside a small block, so the destructor runs at a known point before
 * the next check.
 */
#include "runtime/broadcast.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace sayo::rt {
namespace {

using namespace std::chrono_literals;
constexpr auto kGenerous = 30s;

TEST(Broadcast, LaggingReceiverLearnsHowManyItMissedThenResumesInOrder) {
  // The channel keeps the newest 128 values, so 200 sends push out the first 200 - 128 = 72. The
  // receiver is told of that loss once and then continues with value 72.
  auto [tx, rx] = broadcast<int>(128);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(tx.send(i), 1u);

  auto lag = rx.try_recv();
  ASSERT_FALSE(lag.has_value());
  EXPECT_EQ(lag.error().kind, BroadcastError::lagged);
  EXPECT_EQ(lag.error().missed, 72u);
  for (int i = 72; i < 200; ++i) {
    auto v = rx.try_recv();
    ASSERT_TRUE(v.has_value()) << i;
    EXPECT_EQ(*v, i);
  }
  EXPECT_EQ(rx.try_recv().error().kind, BroadcastError::empty);

  // Lagging again later counts only what was missed since.
  for (int i = 0; i < 130; ++i) tx.send(1000 + i);
  // 130 sends into 128 slots lose 1000 and 1001, so the lag is 2 and the next value is 1002.
  auto again = rx.try_recv();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, BroadcastError::lagged);
  EXPECT_EQ(again.error().missed, 2u);
  EXPECT_EQ(rx.try_recv(), 1002);
}

TEST(Broadcast, EveryReceiverSeesEveryValueSentAfterItSubscribed) {
  auto [tx, first] = broadcast<int>(16);
  tx.send(1);
  auto second = tx.subscribe();
  EXPECT_EQ(tx.receiver_count(), 2u);
  EXPECT_EQ(tx.send(2), 2u);
  EXPECT_EQ(first.try_recv(), 1);
  EXPECT_EQ(first.try_recv(), 2);
  EXPECT_EQ(second.try_recv(), 2);
  EXPECT_EQ(second.try_recv().error().kind, BroadcastError::empty);
}

TEST(Broadcast, SendWithoutReceiversIsDropped) {
  auto [tx, rx] = broadcast<int>(4);
  { auto gone = std::move(rx); }
  EXPECT_EQ(tx.receiver_count(), 0u);
  EXPECT_EQ(tx.send(1), 0u);
  // Subscribing still works after the receiver count has reached zero, and the value sent
  // meanwhile is not kept for the newcomer.
  auto late = tx.subscribe();
  EXPECT_EQ(late.try_recv().error().kind, BroadcastError::empty);
}

TEST(Broadcast, ClosedAfterTheLastSenderDropsOnceDrained) {
  auto [tx, rx] = broadcast<int>(8);
  auto copy = tx;
  tx.send(1);
  { auto gone = std::move(tx); }
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_EQ(rx.try_recv().error().kind, BroadcastError::empty);  // a copy still lives
  copy.send(2);
  { auto gone = std::move(copy); }
  // The queued 2 comes out before the closing is reported, although no sender is left.
  EXPECT_EQ(rx.recv(), 2);
  EXPECT_EQ(rx.recv().error().kind, BroadcastError::closed);
  EXPECT_EQ(rx.recv_for(1ms).error().kind, BroadcastError::closed);
}

TEST(Broadcast, BlockedReceiversWakeForValuesAndForClosing) {
  auto [tx, rx] = broadcast<int>(128);
  constexpr int kValues = 5000;
  std::vector<std::thread> readers;
  std::vector<int> counts(4, 0);
  std::vector<char> closed(4, 0);  // not vector<bool>: readers write neighbouring elements
  for (int r = 0; r < 4; ++r) {
    // The init capture subscribes on the main thread, before the first send, so each reader can
    // expect its sequence to start at 0.
    readers.emplace_back([&, r, mine = tx.subscribe()]() mutable {
      int expected = 0;
      for (;;) {
        auto v = mine.recv_for(kGenerous);
        if (v) {
          if (*v != expected) {
            ADD_FAILURE() << "out of order: " << *v << " after " << expected;
            return;
          }
          ++expected;
          ++counts[r];
          continue;
        }
        if (v.error().kind == BroadcastError::lagged) {
          // Missed values count as passed: with 10 expected and 5 missed, the next value must be
          // 15. This keeps the total at 5000 however slow a reader is.
          expected += static_cast<int>(v.error().missed);
          counts[r] += static_cast<int>(v.error().missed);
          continue;
        }
        // A timeout also lands here and leaves the flag 0, which tells it from a real close.
        closed[r] = v.error().kind == BroadcastError::closed;
        return;
      }
    });
  }
  for (int i = 0; i < kValues; ++i) tx.send(i);
  { auto gone = std::move(tx); }
  for (auto& t : readers) t.join();
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(counts[r], kValues) << "received plus missed";
    EXPECT_TRUE(closed[r]) << "reader " << r << " timed out instead of seeing the channel close";
  }
}

}  // namespace
}  // namespace sayo::rt
