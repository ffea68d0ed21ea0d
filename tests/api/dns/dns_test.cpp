// Time limits against a name lookup that hangs: every test here runs with a name server that
// never answers (hanging_resolver.hpp), so libcurl's threaded resolver stays blocked in
// getaddrinfo for minutes. The start-up restore, the update check and a cancelled upload must
// still end on time. The binary runs inside tests/credentials/keyring_session.sh, so the real
// `sayo` can find a stored token.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "api/dns/hanging_resolver.hpp"
#include "api/session.hpp"
#include "build_config.hpp"
#include "credentials/credentials.hpp"
#include "entry/child_process.hpp"
#include "log/log.hpp"
#include "state/upload.hpp"
#include "update/update.hpp"

namespace sayo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::kHangingHost;

std::string g_unavailable;  // why the hanging name server could not be set up

#define REQUIRE_HANGING_RESOLVER() \
  if (!g_unavailable.empty()) GTEST_SKIP() << "no hanging name server: " << g_unavailable

// https: requests that carry a token go nowhere else.
const std::string kBase = std::string("https://") + kHangingHost;

// Runs `body` on a thread of its own and answers its result and how long it took, or nullopt
// when it is still running after `patience` (the thread is then left behind, blocked).
template <typename F>
auto timed(F body, std::chrono::seconds patience) -> std::optional<std::pair<decltype(body()), Clock::duration>> {
  using R = decltype(body());
  auto promise = std::make_shared<std::promise<R>>();
  auto result = promise->get_future();
  const auto start = Clock::now();
  std::thread([promise, body = std::move(body)]() mutable { promise->set_value(body()); }).detach();
  if (result.wait_for(patience) != std::future_status::ready) return std::nullopt;
  return std::pair{result.get(), Clock::now() - start};
}

TEST(HangingLookup, StartUpRestoreEndsAtItsLimitAndKeepsTheToken) {
  REQUIRE_HANGING_RESOLVER();
  log::CaptureLogs logs;
  auto store = std::make_shared<credentials::MemoryStore>(std::string("tok-KEPT"));
  auto restored = timed([store] { return api::restore_sign_in(kBase, *store, 3000ms); }, 20s);
  ASSERT_TRUE(restored) << "the restore is still waiting for the name lookup";
  const auto& [result, took] = *restored;
  EXPECT_LT(took, 5s);
  EXPECT_FALSE(result.account);
  EXPECT_EQ(result.client.token, std::optional<std::string>("tok-KEPT"));
  EXPECT_EQ(store->token(), std::optional<std::string>("tok-KEPT"));
  EXPECT_TRUE(logs.contains("hydrate /me failed \u2014 token preserved, showing onboarding reason=timeout"));
}

TEST(HangingLookup, UpdateCheckEndsAtItsConnectLimit) {
  REQUIRE_HANGING_RESOLVER();
  auto checked = timed([] { return update::check(kBase + "/"); }, 30s);
  ASSERT_TRUE(checked) << "the update check is still waiting for the name lookup";
  const auto& [result, took] = *checked;
  ASSERT_FALSE(result);
  // The 5 s connect limit covers the lookup; the resolver's own wait is minutes.
  EXPECT_NE(result.error().find("Resolving timed out"), std::string::npos) << result.error();
  EXPECT_LT(took, 8s);
}

TEST(HangingLookup, CancelledUploadEndsAtOnce) {
  REQUIRE_HANGING_RESOLVER();
  test_support::TempDir dir;
  const auto chunk = dir.path() / "chunk-0.mp3";
  std::ofstream(chunk) << "ID3 not really audio";
  auto client = api::SayoApiClient::create(kBase);
  client.token = "tok-UPLOAD";
  auto cancel = std::make_shared<rt::CancellationToken>();
  std::thread([cancel] {
    std::this_thread::sleep_for(500ms);
    cancel->cancel();
  }).detach();
  const state::ChunkUpload upload{chunk, "whisper-1", "session-1", 0, 1, nullptr};
  auto uploaded = timed([client, upload, cancel] { return state::transcribe_chunk_with_terms(client, upload, cancel.get()); },
                        30s);
  ASSERT_TRUE(uploaded) << "the upload is still waiting for the name lookup";
  const auto& [result, took] = *uploaded;
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().display().ends_with("request cancelled")) << result.error().display();
  EXPECT_LT(took, 3s);
}

TEST(HangingLookup, SayoStartsWithinItsRestoreLimit) {
  REQUIRE_HANGING_RESOLVER();
  if (!std::getenv("SAYO_KEYRING_SESSION")) GTEST_SKIP() << "needs tests/credentials/keyring_session.sh";
  credentials::KeyringStore keyring;
  ASSERT_TRUE(keyring.save_token("tok-STARTUP-5d1a"));
  test_support::TempDir home;
  std::filesystem::create_directories(home.path() / "config" / "sayo");
  std::ofstream(home.path() / "config" / "sayo" / "settings.json") << R"({"api_base_url": ")" << kBase << R"("})";
  auto env = test_support::base_env(home.path());
  env.push_back("SAYO_KEYRING_BUS=" + std::string(std::getenv("DBUS_SESSION_BUS_ADDRESS")));
  env.push_back("SAYO_SENTRY_DISABLE=1");
  env.push_back("NO_COLOR=1");

  // Start-up needs a display before it reads the keyring: the program runs on a private
  // desktop, still on this keyring's bus, until the restore has ended. Then it is killed: what
  // is timed is the start-up, not a quit that waits for a busy main loop.
  const std::string watch = R"(
    export DBUS_SESSION_BUS_ADDRESS="$SAYO_KEYRING_BUS"
    "$0" >"$HOME/sayo.log" 2>&1 & pid=$!
    for _ in $(seq 400); do
      grep -q "sign-in restore finished" "$HOME/sayo.log" && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null; wait "$pid"; cat "$HOME/sayo.log")";
  const auto r = test_support::run_child(std::string(build::kSourceDir) + "/scripts/desktop-env",
                                         {"bash", "-c", watch, SAYO_BIN}, env, 90s);
  EXPECT_FALSE(r.timed_out) << "start-up waited for the name lookup";
  EXPECT_LT(r.elapsed, 30s);
  EXPECT_NE(r.out.find("registering global hotkey"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("hydrate /me failed \u2014 token preserved, showing onboarding reason=timeout"),
            std::string::npos)
      << r.out;
  auto kept = keyring.load_token();
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(*kept, std::optional<std::string>("tok-STARTUP-5d1a"));
  EXPECT_TRUE(keyring.delete_token());
}

}  // namespace
}  // namespace sayo

int main(int argc, char** argv) {
  // Before anything starts a thread.
  if (auto server = sayo::test_support::enter_hanging_resolver(); !server) sayo::g_unavailable = server.error();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
