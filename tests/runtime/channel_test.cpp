/*
 * Checks the unbounded channel: order and completeness with many producers, wake-ups of blocked
 * receivers, and what each end reports once the other is gone. Threads own their ends through
 * captures, and the main thread drops its own copies so that closing depends on the last remaining
 * sender. Waits that could hang use a long timeout, which turns a lost wake-up into a failed
 * assertion.
 */
#include "runtime/channel.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace sayo::rt {
namespace {

using namespace std::chrono_literals;
constexpr auto kGenerous = 30s;  // only ever reached when something hangs

TEST(Channel, ManyProducersOneConsumerLoseNothing) {
  constexpr int kProducers = 8;
  constexpr int kPerProducer = 20000;
  auto [tx, rx] = unbounded_channel<std::pair<int, int>>();
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    // Each producer owns a copy of the sender, which goes away with its thread. The channel
    // therefore closes by itself after the last producer ends.
    producers.emplace_back([p, sender = tx] {
      for (int i = 0; i < kPerProducer; ++i) ASSERT_TRUE(sender.send({p, i}));
    });
  }
  { auto dropped = std::move(tx); }  // only the producers' copies remain

  // next[p] is the number due from producer p. Producers may interleave, so order is checked per
  // producer: after {3, 0}, a {5, 0} is fine, but {3, 2} is not.
  std::vector<int> next(kProducers, 0);
  int received = 0;
  for (;;) {
    auto v = rx.recv_for(kGenerous);
    if (!v) {
      ASSERT_EQ(v.error(), RecvError::closed) << "a wake-up was lost";
      break;
    }
    auto [p, i] = *v;
    ASSERT_EQ(i, next[p]) << "values of one producer arrive in order";
    ++next[p];
    ++received;
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(received, kProducers * kPerProducer);
  // Receiving again after the close returns at once with nothing.
  EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(Channel, BlockedRecvEndsExactlyWhenTheLastSenderGoes) {
  auto [tx, rx] = unbounded_channel<int>();
  auto second = tx;
  // Atomic because the main thread reads it while the consumer runs. The two optionals can be
  // plain, since they are read only after the join.
  std::atomic<bool> finished = false;
  std::optional<int> first_value, end_value;
  std::thread consumer([&, r = std::move(rx)]() mutable {
    first_value = r.recv();
    end_value = r.recv();
    finished = true;
  });
  ASSERT_TRUE(tx.send(7));
  { auto gone = std::move(tx); }
  // Gives the consumer time to take 7 and block in its second recv, so an early end would show in
  // the flag.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(finished.load()) << "one sender is still alive";
  { auto gone = std::move(second); }
  consumer.join();
  EXPECT_EQ(first_value, 7);
  EXPECT_EQ(end_value, std::nullopt);
}

TEST(Channel, PingPongNeverStalls) {
  // Each side blocks in recv every round: a lost notification stalls the exchange.
  auto [to_b, b_rx] = unbounded_channel<int>();
  auto [to_a, a_rx] = unbounded_channel<int>();
  constexpr int kRounds = 20000;
  // Each reply is the received number plus one and becomes the next message, so the value equals
  // the number of completed rounds, 20000 at the end.
  std::thread b([rx = std::move(b_rx), tx = to_a]() mutable {
    for (int i = 0; i < kRounds; ++i) {
      auto v = rx.recv_for(kGenerous);
      if (!v) return;
      tx.send(*v + 1);
    }
  });
  int value = 0;
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_TRUE(to_b.send(value));
    auto v = a_rx.recv_for(kGenerous);
    ASSERT_TRUE(v.has_value()) << "stalled at round " << i;
    value = *v;
  }
  b.join();
  EXPECT_EQ(value, kRounds);
}

TEST(Channel, TryRecvTellsEmptyFromClosed) {
  auto [tx, rx] = unbounded_channel<int>();
  // Empty means a sender still lives and a value may come; closed is reported only after the queue
  // has been drained, as the last two checks show.
  EXPECT_EQ(rx.try_recv().error(), RecvError::empty);
  tx.send(1);
  { auto gone = std::move(tx); }
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_EQ(rx.try_recv().error(), RecvError::closed);
}

TEST(Channel, ClosedReceiverRefusesSendsDrainsThenEnds) {
  auto [tx, rx] = unbounded_channel<int>();
  tx.send(1);
  rx.close();
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.send(2));
  EXPECT_EQ(rx.recv(), 1);
  // The sender is still alive, yet nothing can arrive: receiving must not block.
  auto end = rx.recv_for(kGenerous);
  ASSERT_FALSE(end.has_value());
  // A timeout would also give an error, so the kind has to be checked to prove that the call did
  // not wait.
  EXPECT_EQ(end.error(), RecvError::closed);
  EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(Channel, DroppedReceiverReleasesQueuedValues) {
  auto [tx, rx] = unbounded_channel<std::shared_ptr<int>>();
  auto value = std::make_shared<int>(5);
  tx.send(value);
  // One reference is held here and one by the queue. Dropping the receiver must bring the count
  // back to 1 while the sender is still alive.
  EXPECT_EQ(value.use_count(), 2);
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  EXPECT_EQ(value.use_count(), 1);
  EXPECT_FALSE(tx.send(value));
}

}  // namespace
}  // namespace sayo::rt
