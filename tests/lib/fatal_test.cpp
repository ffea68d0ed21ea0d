#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "lib/fatal.hpp"

namespace sayo {
namespace {

// Collects what the panic hook sees; restores the default hook afterwards.
class RecordingHook {
 public:
  RecordingHook() {
    set_panic_hook([this](const PanicInfo& info) {
      std::lock_guard lock(mutex_);
      seen_.push_back(info);
    });
  }
  ~RecordingHook() { static_cast<void>(take_panic_hook()); }
  std::vector<PanicInfo> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<PanicInfo> seen_;
};

std::optional<std::string> guarded_on_worker(std::function<void()> body) {
  std::optional<std::string> result;
  std::thread worker([&] {
    set_thread_name("sayo-test-worker-with-a-long-name");
    result = run_guarded(body);
  });
  worker.join();
  return result;
}

TEST(FatalFailure, OnAWorkerEndsOnlyTheGuardedBodyAndReachesTheHookOnce) {
  struct Case {
    std::string_view name;
    std::function<void()> body;
    std::string message;
  };
  const Case cases[] = {
      {"fatal", [] { fatal("the worker gave up"); }, "the worker gave up"},
      {"std::exception", [] { throw std::runtime_error("escaped"); }, "escaped"},
      {"other throw", [] { throw 42; }, "unknown exception"},
  };
  for (const auto& c : cases) {
    RecordingHook hook;
    bool after_failure = false;
    const auto result = guarded_on_worker([&] {
      c.body();
      after_failure = true;
    });
    EXPECT_EQ(result, c.message) << c.name;
    EXPECT_FALSE(after_failure) << c.name;
    const auto seen = hook.seen();
    ASSERT_EQ(seen.size(), 1u) << c.name;
    EXPECT_EQ(seen[0].message, c.message);
    EXPECT_EQ(seen[0].thread, "sayo-test-worker-with-a-long-name");
    EXPECT_FALSE(seen[0].frames.empty());
    EXPECT_FALSE(seen[0].backtrace.empty());
  }
}

TEST(FatalFailure, ASuccessfulBodyReportsNothing) {
  RecordingHook hook;
  EXPECT_EQ(guarded_on_worker([] {}), std::nullopt);
  EXPECT_TRUE(hook.seen().empty());
}

TEST(FatalFailure, TakingTheHookLeavesTheDefaultPrinterInPlace) {
  int calls = 0;
  set_panic_hook([&](const PanicInfo&) { ++calls; });
  PanicHook taken = take_panic_hook();
  ASSERT_TRUE(taken);
  taken(PanicInfo{"x", "main", {}, {}});
  EXPECT_EQ(calls, 1);
  testing::internal::CaptureStderr();
  report_panic("printed by the default hook");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(calls, 1);
  EXPECT_NE(err.find("printed by the default hook"), std::string::npos) << err;
}

}  // namespace
}  // namespace sayo
