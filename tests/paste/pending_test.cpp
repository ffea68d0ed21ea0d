// The stand-in typist that holds transcripts while start-up chooses a Wayland session's typist.
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "paste/paste.hpp"

namespace sayo::paste {
namespace {

using namespace std::chrono_literals;

// Records what it was asked to type and answers `kind`; each text takes a moment, and a text
// that starts while another is still being typed is recorded as an overlap.
class RecordingInjector final : public TextInjector {
 public:
  explicit RecordingInjector(state::InjectorKind kind = state::InjectorKind::direct,
                             std::chrono::milliseconds takes = std::chrono::milliseconds(0))
      : kind_(kind), takes_(takes) {}
  std::expected<state::InjectorKind, std::string> inject(const std::string& text) override {
    {
      std::lock_guard lock(mutex_);
      if (busy_++ > 0) ++overlaps_;
      texts_.push_back(text);
    }
    std::this_thread::sleep_for(takes_);
    std::lock_guard lock(mutex_);
    --busy_;
    return kind_;
  }
  std::vector<std::string> texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }
  int overlaps() const {
    std::lock_guard lock(mutex_);
    return overlaps_;
  }

 private:
  const state::InjectorKind kind_;
  const std::chrono::milliseconds takes_;
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
  int busy_ = 0;
  int overlaps_ = 0;
};

constexpr std::string_view kStillChoosing =
    "The transcript was not typed because Sayo was still finding out how to type on this desktop; it is on the "
    "clipboard.";

TEST(PendingInjector, TextsThatCameEarlyAreTypedByTheChosenTypistInTheOrderTheyCame) {
  PendingInjector pending(60s);
  auto chosen = std::make_shared<RecordingInjector>(state::InjectorKind::clipboard_paste, 30ms);
  // Dictations finish one after another while start-up is still choosing; all of them wait.
  const std::vector<std::string> early{"first words", "second words", "third words", "fourth words", "fifth words"};
  std::vector<std::future<std::expected<state::InjectorKind, std::string>>> typed;
  for (const auto& text : early) {
    typed.push_back(std::async(std::launch::async, [&pending, &text] { return pending.inject(text); }));
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (pending.waiting() < typed.size() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(pending.waiting(), typed.size()) << "the text did not start waiting";
  }
  EXPECT_EQ(typed.front().wait_for(200ms), std::future_status::timeout) << "answered before a typist was chosen";
  EXPECT_TRUE(chosen->texts().empty());

  pending.set(chosen);
  for (auto& t : typed) {
    ASSERT_EQ(t.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(t.get(), state::InjectorKind::clipboard_paste) << "the chosen typist's own answer";
  }
  EXPECT_EQ(chosen->texts(), early);
  EXPECT_EQ(chosen->overlaps(), 0) << "texts handed to the typist at once";

  // From now on straight through, and wait_until_chosen no longer waits.
  EXPECT_EQ(pending.inject("later"), state::InjectorKind::clipboard_paste);
  EXPECT_EQ(chosen->texts().back(), "later");
  EXPECT_EQ(pending.waiting(), 0u);
  pending.wait_until_chosen();
}

TEST(PendingInjector, AChoiceThatNeverComesFailsEachTextWithinTheLimit) {
  PendingInjector pending(150ms);
  const auto started = std::chrono::steady_clock::now();
  auto typed = std::async(std::launch::async, [&] { return pending.inject("words that matter"); });
  ASSERT_EQ(typed.wait_for(30s), std::future_status::ready) << "the stand-in kept the transcript waiting";
  const auto result = typed.get();
  EXPECT_GE(std::chrono::steady_clock::now() - started, 150ms) << "gave up before its limit";
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kStillChoosing);

  // The limit holds for each text, and the waits end too.
  auto waited = std::async(std::launch::async, [&] { pending.wait_until_chosen(); });
  EXPECT_EQ(waited.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(pending.inject("again"));

  // A choice that comes late still serves the next text.
  auto chosen = std::make_shared<RecordingInjector>();
  pending.set(chosen);
  EXPECT_EQ(pending.inject("at last"), state::InjectorKind::direct);
  EXPECT_EQ(chosen->texts(), std::vector<std::string>{"at last"});
}

TEST(PendingInjector, AnEmptyTextAnswersAtOnceWhateverIsChosen) {
  // A limit no test would sit out: the answer cannot come from waiting.
  PendingInjector pending(std::chrono::hours(1));
  auto typed = std::async(std::launch::async, [&] { return pending.inject(""); });
  ASSERT_EQ(typed.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(typed.get(), state::InjectorKind::direct);

  auto chosen = std::make_shared<RecordingInjector>();
  pending.set(chosen);
  EXPECT_EQ(pending.inject(""), state::InjectorKind::direct);
  EXPECT_TRUE(chosen->texts().empty()) << "an empty text reaches no typist";
}

}  // namespace
}  // namespace sayo::paste
