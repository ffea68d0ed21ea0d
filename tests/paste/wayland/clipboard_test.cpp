// The data-control clipboard on a real compositor, with what its readers and its owner do on bad
// days: a reader that leaves before it has read everything, and the clipboard dropped while
// contents are still being set. Linked into each compositor's typing test (sway, KWin); this
// process leaves SIGPIPE as it comes, so a write that raised it would end the test.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "paste/typing_backend.hpp"
#include "paste/wl_clipboard.hpp"
#include "wayland/session_tools.hpp"

namespace sayo::paste {
namespace {

using namespace std::chrono_literals;
using sayo::test::command_output;

std::shared_ptr<WaylandClipboard> open_clipboard() {
  auto clipboard = WaylandClipboard::open({});
  EXPECT_TRUE(clipboard) << clipboard.error();
  return clipboard ? *clipboard : nullptr;
}

TEST(WaylandClipboardOnACompositor, AReaderThatLeavesEarlyHarmsNeitherSayoNorTheNextReader) {
  if (const std::string reason = test::backend().unavailable(); !reason.empty()) GTEST_SKIP() << reason;
  auto clipboard = open_clipboard();
  ASSERT_TRUE(clipboard);
  // Far more than a pipe holds, so the reader leaves while the text is still being written.
  std::string text;
  while (text.size() < (4u << 20)) text += "A transcript long enough to outlast a pipe's buffer. ";
  ASSERT_TRUE(clipboard->set(text));
  for (int reader = 0; reader < 3; ++reader) {
    EXPECT_EQ(command_output("timeout 10 wl-paste --no-newline 2>/dev/null | head -c 16"), text.substr(0, 16));
  }
  const std::string whole = command_output("timeout 20 wl-paste --no-newline 2>/dev/null");
  EXPECT_EQ(whole.size(), text.size());
  EXPECT_TRUE(whole == text) << "the next reader got another text";
}

// Whoever waits for a set (a page's copy button, the transcript's copy) gets one answer, also
// when the clipboard goes away before the compositor took the content.
TEST(WaylandClipboardOnACompositor, EverySetIsAnsweredOnceAlsoWhenTheClipboardIsDropped) {
  if (const std::string reason = test::backend().unavailable(); !reason.empty()) GTEST_SKIP() << reason;
  constexpr int kSets = 40;
  std::mutex mutex;
  std::condition_variable changed;
  int answers = 0, twice = 0;
  std::vector<bool> answered(kSets, false);
  {
    auto clipboard = open_clipboard();
    ASSERT_TRUE(clipboard);
    for (int i = 0; i < kSets; ++i) {
      clipboard->set_async("content " + std::to_string(i), [&, i](std::expected<void, std::string>) {
        std::lock_guard lock(mutex);
        if (answered[i]) ++twice;
        answered[i] = true;
        ++answers;
        changed.notify_all();
      });
    }
  }  // the last reference goes here
  std::unique_lock lock(mutex);
  EXPECT_TRUE(changed.wait_for(lock, 30s, [&] { return answers >= kSets; }))
      << answers << " of " << kSets << " sets answered";
  lock.unlock();
  std::this_thread::sleep_for(200ms);  // a second answer would come about now
  lock.lock();
  EXPECT_EQ(twice, 0);
}

}  // namespace
}  // namespace sayo::paste
