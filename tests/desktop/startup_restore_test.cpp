// The restore of a stored sign-in as the real `sayo` starts on a private desktop: its token in a
// throwaway gnome-keyring on the desktop's session bus, settings.json pointing api_base_url at
// the loopback fake service. The restore runs beside the rest of start-up and logs "sign-in
// restore finished" at its end, once its other lines are out.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "credentials/credentials.hpp"
#include "desktop/support.hpp"
#include "fake_service/fake_service.hpp"

namespace sayo::test {
namespace {

using namespace std::chrono_literals;
using fake::FakeService;
using fake::Reply;
using fake::ServiceModel;

constexpr std::string_view kTarget = "sayo_desktop_lib::commands: ";
constexpr std::string_view kRestored = "INFO sayo_desktop_lib::commands: hydrated account from stored token email=";
constexpr std::string_view kRejected = "WARN sayo_desktop_lib::commands: stored token rejected by /me, clearing";
constexpr std::string_view kFailed =
    "WARN sayo_desktop_lib::commands: hydrate /me failed \u2014 token preserved, showing onboarding reason=";
constexpr std::string_view kWentOn = "sign-in restore finished";

class StartUpRestore : public WithHome {
 protected:
  FakeService service;
  std::optional<credentials::KeyringStore> keyring;

  void SetUp() override {
    WithHome::SetUp();
    if (HasFatalFailure()) return;
    if (!start_keyring(home_)) GTEST_SKIP() << "gnome-keyring-daemon is not available";
    keyring.emplace();
    std::filesystem::create_directories(home_ / "config" / "sayo");
    // Trailing slashes are trimmed when the client joins the path.
    std::ofstream(home_ / "config" / "sayo" / "settings.json")
        << R"({"api_base_url": ")" << service.base_url() << R"(/"})";
  }

  // Starts the program and waits until set-up has gone past the restore; answers its output.
  std::string start_and_restore(std::chrono::milliseconds* took = nullptr) {
    const auto start = std::chrono::steady_clock::now();
    Sayo sayo(home_, free_port());
    bool went_on = eventually([&] { return sayo.output().find(kWentOn) != std::string::npos; }, 60s);
    if (took) *took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_TRUE(went_on) << sayo.output();
    EXPECT_TRUE(sayo.running()) << sayo.output();
    return sayo.output();
  }

  std::optional<std::string> stored() {
    auto loaded = keyring->load_token();
    EXPECT_TRUE(loaded) << loaded.error();
    return loaded ? *loaded : std::nullopt;
  }
};

// The log lines of the restore's target, without their time stamps.
std::vector<std::string> restore_lines(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < out.size()) {
    std::size_t end = out.find('\n', begin);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(begin, end - begin);
    if (line.find(kTarget) != std::string::npos &&
        (line.find("hydrat") != std::string::npos || line.find("stored token") != std::string::npos)) {
      const std::size_t level = line.find_first_not_of(' ', line.find('Z') + 1);
      lines.push_back(line.substr(level));
    }
    begin = end + 1;
  }
  return lines;
}

TEST_F(StartUpRestore, AcceptedTokenSignsInAndStaysStored) {
  const std::string token = service.model().issue_token(ServiceModel::kDefaultEmail);
  ASSERT_TRUE(keyring->save_token(token));

  const std::string out = start_and_restore();
  EXPECT_EQ(out.find(token), std::string::npos) << "the token reached the log";
  EXPECT_EQ(restore_lines(out), std::vector<std::string>{std::string(kRestored) + "ada@example.com"}) << out;
  const auto me = service.requests("GET", "/api/me");
  ASSERT_EQ(me.size(), 1u);
  EXPECT_EQ(me[0].header("Authorization"), "Bearer " + token);
  EXPECT_EQ(stored(), token);
}

TEST_F(StartUpRestore, RejectedTokenIsRemovedFromTheKeyring) {
  const std::string token = "tok-REJECTED-4b2e";  // unknown to the service: 401
  ASSERT_TRUE(keyring->save_token(token));

  const std::string out = start_and_restore();
  EXPECT_EQ(out.find(token), std::string::npos) << "the token reached the log";
  EXPECT_EQ(restore_lines(out), std::vector<std::string>{std::string(kRejected)}) << out;
  EXPECT_EQ(service.requests("GET", "/api/me").size(), 1u);
  EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(StartUpRestore, FailedCheckKeepsTheToken) {
  struct Case {
    const char* name;
    Reply reply;
    std::string reason;
  };
  // The stall outlasts the test's patience: only the 3 s limit can end it in time.
  const Case cases[] = {
      {"server error", Reply::text(500, "down for maintenance"),
       "server error: 500 Internal Server Error: down for maintenance"},
      {"stalled service", Reply::json(200, "{}").after(45s), "timeout"},
  };
  const std::string token = "tok-KEPT-91c3";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.clear_requests();
    service.enqueue("GET", "/api/me", c.reply);
    ASSERT_TRUE(keyring->save_token(token));

    std::chrono::milliseconds took{0};
    const std::string out = start_and_restore(&took);
    EXPECT_LT(took, 30s) << "the check was not abandoned at its limit";
    EXPECT_EQ(out.find(token), std::string::npos) << "the token reached the log";
    EXPECT_EQ(restore_lines(out), std::vector<std::string>{std::string(kFailed) + c.reason}) << out;
    EXPECT_EQ(service.requests("GET", "/api/me").size(), 1u);
    EXPECT_EQ(stored(), token);
  }
}

TEST_F(StartUpRestore, NoStoredTokenSendsNothingAndLogsNothing) {
  const std::string out = start_and_restore();
  EXPECT_TRUE(restore_lines(out).empty()) << out;
  EXPECT_EQ(service.request_count(), 0u);
  EXPECT_EQ(stored(), std::nullopt);
}

}  // namespace
}  // namespace sayo::test
