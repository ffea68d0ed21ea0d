// The stand-in typist that holds transcripts while start-up chooses a Wayland session's typist.
#include <algorithm>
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

// Records what it was asked to type and answers `kind`.
class RecordingInjector final : public TextInjector {
 public:
  explicit RecordingInjector(state::InjectorKind kind = state::InjectorKind::direct) : kind_(kind) {}
  std::expected<state::InjectorKind, std::string> inject(const std::string& text) override {
    std::lock_guard lock(mutex_);
    texts_.push_back(text);
    return kind_;
  }
  std::vector<std::string> texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  const state::InjectorKind kind_;
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

constexpr std::string_view kStillChoosing =
    "The transcript was not typed because Sayo was still finding out how to type on this desktop; it is on the "
    "clipboard.";

TEST(PendingInjector, TextsThatCameEarlyAreTypedByTheChosenTypistOnceItIsSet) {
  PendingInjector pending(60s);
  auto chosen = std::make_shared<RecordingInjector>(state::InjectorKind::clipboard_paste);
  // Two dictations finish while start-up is still choosing; both wait.
  auto first = std::async(std::launch::async, [&] { return pending.inject("first words"); });
  auto second = std::async(std::launch::async, [&] { return pending.inject("second words"); });
  EXPECT_EQ(first.wait_for(200ms), std::future_status::timeout) << "answered before a typist was chosen";
  EXPECT_TRUE(chosen->texts().empty());

  pending.set(chosen);
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(first.get(), state::InjectorKind::clipboard_paste) << "the chosen typist's own answer";
  EXPECT_EQ(second.get(), state::InjectorKind::clipboard_paste);
  auto texts = chosen->texts();
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"first words", "second words"}));

  // From now on straight through, and wait_until_chosen no longer waits.
  EXPECT_EQ(pending.inject("later"), state::InjectorKind::clipboard_paste);
  EXPECT_EQ(chosen->texts().back(), "later");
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
