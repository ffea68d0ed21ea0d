// The restore of a stored sign-in as `sayo` starts: the real program, a token in a throwaway
// gnome-keyring (this binary runs inside tests/credentials/keyring_session.sh) and settings.json
// pointing api_base_url at the fake service. Without a display the start-up then ends with
// "the application cannot be built" and status 101, after the restore has run and logged.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "credentials/credentials.hpp"
#include "entry/child_process.hpp"
#include "fake_service/fake_service.hpp"

namespace sayo {
namespace {

using namespace std::chrono_literals;
using fake::FakeService;
using fake::Reply;
using fake::ServiceModel;
using test_support::ChildResult;
using test_support::TempDir;

// Text that picks the restore's lines out of the log. The closing colon and space are part of it,
// so a target nested below this one, with two more colons after "commands", does not match.
constexpr std::string_view kTarget = "sayo_desktop_lib::commands: ";
// This and the two texts below begin at the level because restore_lines cuts off everything before
// it. The ones ending in "=" are prefixes to which a test adds the expected value before comparing
// whole lines.
constexpr std::string_view kRestored = "INFO sayo_desktop_lib::commands: hydrated account from stored token email=";
constexpr std::string_view kRejected = "WARN sayo_desktop_lib::commands: stored token rejected by /me, clearing";
constexpr std::string_view kFailed =
    "WARN sayo_desktop_lib::commands: hydrate /me failed \u2014 token preserved, showing onboarding reason=";

// Each test gets a new service and home directory, but the keyring outlives them all, so the token
// is deleted both before and after a test.
class StartUpRestore : public ::testing::Test {
 protected:
  FakeService service;
  TempDir home;
  credentials::KeyringStore keyring;

  void SetUp() override {
    // A skip here, like a failed assertion below, keeps the test body from running.
    if (!std::getenv("SAYO_KEYRING_SESSION")) GTEST_SKIP() << "needs tests/credentials/keyring_session.sh";
    // TearDown has normally removed the token already, so deleting an absent one has to count as
    // success.
    ASSERT_TRUE(keyring.delete_token());
    std::filesystem::create_directories(home.path() / "config" / "sayo");
    // Trailing slashes are trimmed when the client joins the path.
    std::ofstream(home.path() / "config" / "sayo" / "settings.json")
        << R"({"api_base_url": ")" << service.base_url() << R"(/"})";
  }

  void TearDown() override { (void)keyring.delete_token(); }

  // Runs the program to its end under a 60 s limit. The bus address is handed on so that the child
  // reaches the same keyring as this process, and NO_COLOR keeps escape codes out of lines that
  // are compared exactly.
  ChildResult start_sayo() {
    auto env = test_support::base_env(home.path());
    env.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") + std::getenv("DBUS_SESSION_BUS_ADDRESS"));
    env.push_back("SAYO_SENTRY_DISABLE=1");
    env.push_back("NO_COLOR=1");
    return test_support::run_child(SAYO_BIN, {}, env, 60s);
  }

  // Reads the keyring afresh, so it shows what the child left behind. A read error is recorded as
  // a failure and then returned as nullopt, which keeps it from passing for an absent token.
  std::optional<std::string> stored() {
    auto loaded = keyring.load_token();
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
    // The last line may lack a newline; it then runs to the end of the text, and begin moves past
    // the size and ends the loop.
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(begin, end - begin);
    if (line.find(kTarget) != std::string::npos) {
      // Skips the time stamp, which ends in "Z", and the padding after it: "...Z  INFO x" gives
      // "INFO x". Without a "Z", npos + 1 wraps to 0 and the search starts at the front of the
      // line.
      const std::size_t level = line.find_first_not_of(' ', line.find('Z') + 1);
      lines.push_back(line.substr(level));
    }
    begin = end + 1;
  }
  return lines;
}

void expect_went_on_to_the_build(const ChildResult& r, std::string_view token) {
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 101) << r.err;
  EXPECT_NE(r.err.find("the application cannot be built"), std::string::npos) << r.err;
  // An empty token means none was stored. It has to be left out, as searching for an empty string
  // succeeds at position 0 and would fail both checks.
  if (!token.empty()) {
    EXPECT_EQ(r.out.find(token), std::string::npos) << "the token reached the log";
    EXPECT_EQ(r.err.find(token), std::string::npos) << "the token reached standard error";
  }
}

TEST_F(StartUpRestore, AcceptedTokenSignsInAndStaysStored) {
  const std::string token = service.model().issue_token(ServiceModel::kDefaultEmail);
  ASSERT_TRUE(keyring.save_token(token));

  const ChildResult r = start_sayo();
  expect_went_on_to_the_build(r, token);
  // Comparing the whole vector also proves that the restore logged nothing else.
  EXPECT_EQ(restore_lines(r.out), std::vector<std::string>{std::string(kRestored) + "ada@example.com"}) << r.out;
  const auto me = service.requests("GET", "/api/me");
  // Stops the test here if the count is wrong, since the next line indexes the first request.
  ASSERT_EQ(me.size(), 1u);
  EXPECT_EQ(me[0].header("Authorization"), "Bearer " + token);
  EXPECT_EQ(stored(), token);
}

TEST_F(StartUpRestore, RejectedTokenIsRemovedFromTheKeyring) {
  const std::string token = "tok-REJECTED-4b2e";  // unknown to the service: 401
  ASSERT_TRUE(keyring.save_token(token));

  const ChildResult r = start_sayo();
  expect_went_on_to_the_build(r, token);
  EXPECT_EQ(restore_lines(r.out), std::vector<std::string>{std::string(kRejected)}) << r.out;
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
    // The cases share one service, so the earlier request is dropped to let the count of 1 below
    // hold for each case.
    service.clear_requests();
    service.enqueue("GET", "/api/me", c.reply);
    ASSERT_TRUE(keyring.save_token(token));

    const ChildResult r = start_sayo();
    expect_went_on_to_the_build(r, token);
    // A child that sat out the 45 s stall could still finish inside its own 60 s limit, so
    // timed_out alone would not show it. The bound has to stay between the 3 s limit and the
    // stall.
    EXPECT_LT(r.elapsed, 30s) << "the check was not abandoned at its limit";
    EXPECT_EQ(restore_lines(r.out), std::vector<std::string>{std::string(kFailed) + c.reason}) << r.out;
    EXPECT_EQ(service.requests("GET", "/api/me").size(), 1u);
    EXPECT_EQ(stored(), token);
  }
}

TEST_F(StartUpRestore, NoStoredTokenSendsNothingAndLogsNothing) {
  const ChildResult r = start_sayo();
  expect_went_on_to_the_build(r, "");
  EXPECT_TRUE(restore_lines(r.out).empty()) << r.out;
  // Counts requests to every route, not only /api/me.
  EXPECT_EQ(service.request_count(), 0u);
  EXPECT_EQ(stored(), std::nullopt);
}

}  // namespace
}  // namespace sayo
