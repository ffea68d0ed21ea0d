// The signed-in state against the fake service: account fetch, refresh, sign-out, completing
// a sign-in, and the restore of a stored sign-in at start-up.
#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "api/session.hpp"
#include "fake_service/fake_service.hpp"
#include "log/log.hpp"
#include "temp_dir.hpp"

namespace sayo::api {
namespace {

using namespace std::chrono_literals;
using fake::FakeService;
using fake::Reply;
using fake::ServiceModel;

// A distinctive secret: no log line or error text may ever hold it.
constexpr std::string_view kSecret = "tok-SECRET-7d1f";

using ::sayo::test::TempDir;

using ::sayo::test::read_file;

// Wires a SessionContext to a fake service, an in-memory credential store and a temporary folder.
// The two callbacks record what the session code announces, so a test can check the outcome and
// the side effects together.
class Session : public ::testing::Test {
 protected:
  FakeService service;
  TempDir dir;
  std::shared_ptr<credentials::MemoryStore> store = std::make_shared<credentials::MemoryStore>();
  // Payloads are kept as compact JSON text, which lets a test compare them directly with the
  // output of write_account.
  std::vector<std::pair<std::string, std::string>> events;  // name, payload
  std::vector<std::optional<std::string>> engine;            // TokenUpdated payloads
  // Guards both lists, since a callback may run on a thread other than the test's.
  std::mutex mutex;
  SessionContext ctx;

  void SetUp() override {
    // The client starts without a token, so each test begins signed out until it sets one.
    ctx.api = std::make_shared<ApiCell>(SayoApiClient::create(service.base_url()));
    ctx.credentials = store;
    ctx.account = std::make_shared<AccountSlot>();
    ctx.settings = std::make_shared<SettingsSlot>();
    // The config folder does not exist yet; saving the settings has to create it.
    ctx.settings_file = dir.path() / "config" / "settings.json";
    ctx.emit = [this](std::string_view name, const json::OrderedJson& payload) {
      std::lock_guard lock(mutex);
      events.emplace_back(std::string(name), json::dump_compact(payload));
    };
    ctx.token_updated = [this](std::optional<std::string> token) {
      std::lock_guard lock(mutex);
      engine.push_back(std::move(token));
    };
  }

  // The user matches the model's default user, but the 99 cents come from this reply. They mark an
  // account built from the sign-in reply rather than fetched.
  AuthSuccess sign_in_reply(std::string token) {
    AuthSuccess auth;
    auth.token = std::move(token);
    auth.user = {1, "Ada Lovelace", std::string(ServiceModel::kDefaultEmail), false};
    auth.plan.tier = "pro";
    auth.plan.credit_balance_cents = 99;
    return auth;
  }
};

TEST_F(Session, GetAccountAnswersTheCachedCopyOrNone) {
  EXPECT_EQ(get_account(ctx), std::nullopt);
  // No account becomes JSON null, the payload the logout test expects in its event.
  EXPECT_EQ(account_payload(std::nullopt), json::OrderedJson(nullptr));
  Account a;
  a.user.email = "x@example.com";
  ctx.account->set(a);
  EXPECT_EQ(get_account(ctx), a);
}

TEST_F(Session, RefreshAccountStoresAnnouncesOrChangesNothing) {
  // Signed out: the unauthorized text, nothing sent.
  EXPECT_EQ(refresh_account(ctx).error(), "unauthorized \u2014 please sign in again");
  // The refusal is decided locally, before any request goes out.
  EXPECT_EQ(service.request_count(), 0u);

  // A rejected token: the same text; token, stored token and cached account stay.
  Account cached;
  // Token, stored token and cached account are all set beforehand, so the checks can show that a
  // rejected refresh leaves each of them as it was. Signing out is not a side effect of
  // refreshing.
  cached.user.email = "cached@example.com";
  ctx.account->set(cached);
  ctx.api->client.token = "stale";
  store->save_token("stale");
  EXPECT_EQ(refresh_account(ctx).error(), "unauthorized \u2014 please sign in again");
  EXPECT_EQ(ctx.api->client.token, "stale");
  EXPECT_EQ(store->token(), "stale");
  EXPECT_EQ(get_account(ctx), cached);
  EXPECT_TRUE(events.empty());

  // A good token: stored, announced, answered.
  ctx.api->client.token = service.model().issue_token(ServiceModel::kDefaultEmail);
  auto fresh = refresh_account(ctx);
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(fresh->user.email, ServiceModel::kDefaultEmail);
  EXPECT_EQ(get_account(ctx), *fresh);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "account-updated");
  // The event carries exactly the account that was returned and cached.
  EXPECT_EQ(events[0].second, write_account(*fresh));
}

TEST_F(Session, RefreshAccountHoldsTheClientLockAcrossTheRequest) {
  ctx.api->client.token = service.model().issue_token(ServiceModel::kDefaultEmail);
  // The delay keeps the request open long enough to measure who waits for it.
  service.enqueue("GET", "/api/me", Reply::json(500, "{}").after(600ms));
  std::thread refresher([&] { (void)refresh_account(ctx); });
  // Once the service has seen the request, the refresher must already hold the lock. Without this
  // wait, copy() could get in first and return at once.
  ASSERT_TRUE(service.wait_for_request("GET", "/api/me"));
  const auto start = std::chrono::steady_clock::now();
  (void)ctx.api->copy();  // waits for the fetch to finish
  // The reply is held for 600 ms; asking for half of that leaves room for a slow start of the
  // timing.
  EXPECT_GT(std::chrono::steady_clock::now() - start, 300ms);
  refresher.join();
}

TEST_F(Session, LogoutRunsEveryStepWhateverFails) {
  const std::string token = service.model().issue_token(ServiceModel::kDefaultEmail);
  ctx.api->client.token = token;
  store->save_token(token);
  ctx.account->set(Account{});
  logout(ctx);
  auto request = service.wait_for_request("POST", "/api/auth/desktop/logout");
  ASSERT_TRUE(request);
  // The client's token is gone after logout, yet the request carried it, so it has to be taken
  // before the clearing.
  EXPECT_EQ(request->header("Authorization"), "Bearer " + token);
  EXPECT_EQ(service.model().user_for_token(token), std::nullopt);  // the service revoked it
  EXPECT_EQ(store->token(), std::nullopt);
  EXPECT_EQ(ctx.api->client.token, std::nullopt);
  EXPECT_EQ(get_account(ctx), std::nullopt);
  // The engine hears of the sign-out once, with an empty token.
  ASSERT_EQ(engine.size(), 1u);
  EXPECT_EQ(engine[0], std::nullopt);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (std::pair<std::string, std::string>{"account-updated", "null"}));

  // Signed out, service down, keyring refusing, no listener: still ends signed out.
  service.clear_requests();
  // Every remaining step now fails: the store refuses deletion and both callbacks throw. None of
  // this may leave logout as an exception.
  store->fail_delete(true);
  ctx.emit = [](std::string_view, const json::OrderedJson&) { throw std::runtime_error("no window"); };
  ctx.token_updated = [](std::optional<std::string>) { throw std::runtime_error("engine gone"); };
  logout(ctx);
  EXPECT_EQ(service.request_count(), 0u);  // no token: no request

  // Nothing is expected to listen on port 1, so the connection fails. This time there is a token,
  // and the failed request must not stop the clearing of client and account.
  ctx.api->client = SayoApiClient::create("http://127.0.0.1:1");
  ctx.api->client.token = "t";
  ctx.account->set(Account{});
  logout(ctx);
  EXPECT_EQ(ctx.api->client.token, std::nullopt);
  EXPECT_EQ(get_account(ctx), std::nullopt);
}

TEST_F(Session, FinalizeLoginCommitsInOrder) {
  const std::string token = service.model().issue_token(ServiceModel::kDefaultEmail);
  // An older address is in place to show that the sign-in replaces it.
  ctx.settings->settings.last_email = "old@example.com";
  // The blanks and capitals in the address are deliberate: it is remembered as typed, while the
  // account shows the service's own spelling.
  auto account = finalize_login(ctx, "  Ada@Example.com ", sign_in_reply(token));
  ASSERT_TRUE(account) << account.error();
  EXPECT_EQ(account->user.email, ServiceModel::kDefaultEmail);
  // The sign-in reply has no usage, so 1800 can come from the fetched account alone.
  EXPECT_EQ(account->usage.free_seconds_allowance, 1800u);  // the fetched account, not provisional
  EXPECT_EQ(store->token(), token);
  EXPECT_EQ(ctx.api->client.token, token);
  ASSERT_EQ(engine.size(), 1u);
  EXPECT_EQ(engine[0], token);
  EXPECT_EQ(get_account(ctx), *account);
  EXPECT_EQ(ctx.settings->settings.last_email, "  Ada@Example.com ");  // exactly as passed
  // The blank after the colon matters: the settings file is not written in the compact form used
  // for events.
  EXPECT_NE(read_file(ctx.settings_file).find(R"("last_email": "  Ada@Example.com ")"), std::string::npos);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second, write_account(*account));
  auto me = service.wait_for_request("GET", "/api/me");
  ASSERT_TRUE(me);
  // The fetch already uses the new token, so the client must receive it before the account is
  // requested.
  EXPECT_EQ(me->header("Authorization"), "Bearer " + token);
}

TEST_F(Session, FinalizeLoginFallsBackToTheProvisionalAccount) {
  // A server error, unlike a rejected token, says nothing against the sign-in, which therefore
  // still succeeds.
  service.set_reply("GET", "/api/me", Reply::text(500, "down"));
  // The settings folder cannot be created: the e-mail stays in memory only.
  std::ofstream(dir.path() / "blocker") << "file";
  // The parent of this path is a regular file, so no folder can be made there.
  ctx.settings_file = dir.path() / "blocker" / "settings.json";
  ctx.emit = [](std::string_view, const json::OrderedJson&) { throw std::runtime_error("no window"); };

  auto account = finalize_login(ctx, "ada@example.com", sign_in_reply("tok-new"));
  ASSERT_TRUE(account) << account.error();
  // Built from the sign-in reply alone: user and plan are taken over, while team, membership and
  // usage keep their defaults.
  Account expected;
  expected.user = {1, "Ada Lovelace", "ada@example.com", false};
  expected.plan.tier = "pro";
  expected.plan.credit_balance_cents = 99;
  EXPECT_EQ(*account, expected);
  EXPECT_EQ(get_account(ctx), expected);
  EXPECT_EQ(ctx.settings->settings.last_email, "ada@example.com");
  EXPECT_NE(write_account(expected).find(R"("team":null,"membership":null)"), std::string::npos);
}

TEST_F(Session, FinalizeLoginWithAFailingStoreChangesNothing) {
  // An earlier token is present so that the test can tell "left alone" from "cleared".
  ctx.api->client.token = "previous";
  store->fail_save(true);
  auto result = finalize_login(ctx, "ada@example.com", sign_in_reply(std::string(kSecret)));
  ASSERT_FALSE(result);
  // The store's own text is passed on as the error.
  EXPECT_EQ(result.error(), "memory store: save refused");
  EXPECT_EQ(ctx.api->client.token, "previous");
  EXPECT_EQ(get_account(ctx), std::nullopt);
  EXPECT_EQ(ctx.settings->settings.last_email, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(ctx.settings_file));
  EXPECT_TRUE(engine.empty());
  EXPECT_TRUE(events.empty());
  // Saving the token comes before everything else, so a refusal ends the sign-in before the
  // account fetch.
  EXPECT_EQ(service.request_count(), 0u);
}

// ---- Start-up restore ---------------------------------------------------------------------

class Restore : public ::testing::Test {
 protected:
  FakeService service;
  credentials::MemoryStore store;
  // A new fixture is built for each test, so the captured lines belong to that test and can be
  // compared as a whole list.
  log::CaptureLogs logs;

  std::vector<std::string> lines() const { return logs.lines(); }
};

TEST_F(Restore, NoStoredTokenSendsNothingAndLogsNothing) {
  auto out = restore_sign_in(service.base_url(), store);
  EXPECT_EQ(out.client.base_url, service.base_url());
  EXPECT_EQ(out.client.token, std::nullopt);
  EXPECT_EQ(out.account, std::nullopt);
  // An unreadable store is handled like an empty one: no token, no request and no log line.
  store.fail_load(true);
  EXPECT_EQ(restore_sign_in(service.base_url(), store).client.token, std::nullopt);
  EXPECT_EQ(service.request_count(), 0u);
  EXPECT_TRUE(lines().empty());
}

TEST_F(Restore, AcceptedTokenRestoresTheAccount) {
  const std::string token = service.model().issue_token(ServiceModel::kDefaultEmail);
  store.save_token(token);
  // The added slash checks that joining the base URL with the request path still reaches the same
  // endpoint.
  auto out = restore_sign_in(service.base_url() + "/", store);
  ASSERT_TRUE(out.account);
  EXPECT_EQ(out.account->user.email, ServiceModel::kDefaultEmail);
  EXPECT_EQ(out.client.token, token);
  EXPECT_EQ(store.token(), token);
  // The one line names the e-mail address and leaves the token out.
  EXPECT_EQ(lines(), std::vector<std::string>{
                         "INFO sayo_desktop_lib::commands: hydrated account from stored token email=ada@example.com"});
}

TEST_F(Restore, RejectedTokenIsDeleted) {
  store.save_token(std::string(kSecret));
  auto out = restore_sign_in(service.base_url(), store);
  EXPECT_EQ(out.account, std::nullopt);
  EXPECT_EQ(out.client.token, std::nullopt);
  // A rejected token is removed from the store too; otherwise each start would try it again.
  EXPECT_EQ(store.token(), std::nullopt);
  EXPECT_EQ(lines(), std::vector<std::string>{"WARN sayo_desktop_lib::commands: stored token rejected by /me, clearing"});

  // A deletion that fails is ignored; the client still drops the token.
  store.save_token("again");
  store.fail_delete(true);
  out = restore_sign_in(service.base_url(), store);
  EXPECT_EQ(out.client.token, std::nullopt);
  // The store still has the token, so a later start will find it, but the returned client is
  // signed out.
  EXPECT_EQ(store.token(), "again");
}

TEST_F(Restore, OtherFailuresKeepTheToken) {
  store.save_token("kept");
  // A 500 says nothing about the token. It stays in both client and store, and the account alone
  // is missing.
  service.enqueue("GET", "/api/me", Reply::text(500, "oops"));
  auto out = restore_sign_in(service.base_url(), store);
  EXPECT_EQ(out.account, std::nullopt);
  EXPECT_EQ(out.client.token, "kept");
  EXPECT_EQ(store.token(), "kept");
  EXPECT_EQ(lines(), std::vector<std::string>{
                         "WARN sayo_desktop_lib::commands: hydrate /me failed \u2014 token preserved, showing "
                         "onboarding reason=server error: 500 Internal Server Error: oops"});
}

TEST_F(Restore, StalledServiceIsAbandonedAtTheLimit) {
  // A limit that covered just the wait for headers would pass the first probe and hang in the
  // second.
  store.save_token("kept");
  // Headers never come; the second probe gets headers and then a body that never arrives.
  service.enqueue("GET", "/api/me", Reply::json(200, "{}").after(30s));
  service.enqueue("GET", "/api/me", Reply::stalled_body(200, "{}", 30s));
  for (int probe = 0; probe < 2; ++probe) {
    const auto start = std::chrono::steady_clock::now();
    // Passes a short limit in place of the default to keep the test quick.
    auto out = restore_sign_in(service.base_url(), store, 500ms);
    const auto took = std::chrono::steady_clock::now() - start;
    // Allows 50 ms below the 500 ms limit for timer differences. The upper bound stays far below
    // the 30 s stall, so it proves the abort even on a slow machine.
    EXPECT_GE(took, 450ms);
    EXPECT_LT(took, 2500ms);  // the transfer was aborted, not waited out
    EXPECT_EQ(out.client.token, "kept");
    EXPECT_EQ(out.account, std::nullopt);
  }
  EXPECT_EQ(store.token(), "kept");
  // Both probes must give the same reason, whether the headers or the body failed to come.
  EXPECT_EQ(logs.count("hydrate /me failed \u2014 token preserved, showing onboarding reason=timeout"), 2u);
}

TEST_F(Restore, DefaultLimitIsThreeSeconds) {
  store.save_token("kept");
  service.enqueue("GET", "/api/me", Reply::json(200, "{}").after(30s));
  const auto start = std::chrono::steady_clock::now();
  auto out = restore_sign_in(service.base_url(), store);
  const auto took = std::chrono::steady_clock::now() - start;
  // Brackets the limit used when none is passed; the 30 s delay cannot be what ends the call.
  EXPECT_GE(took, 2900ms);
  EXPECT_LT(took, 5s);
  EXPECT_EQ(out.client.token, "kept");
  EXPECT_TRUE(logs.contains("reason=timeout"));
}

TEST_F(Restore, HydrateOutcomes) {
  SayoApiClient client = SayoApiClient::create(service.base_url());
  client.token = service.model().issue_token(ServiceModel::kDefaultEmail);
  // Nothing is queued yet, so the model answers and accepts its own token. The two queued replies
  // below override it for one request each.
  EXPECT_EQ(hydrate_account(client).kind, HydrateOutcome::Kind::restored);
  service.enqueue("GET", "/api/me", Reply::json(401, "{}"));
  EXPECT_EQ(hydrate_account(client).kind, HydrateOutcome::Kind::rejected);
  // The status is 200, but the user lacks its required members. An undecodable reply counts as
  // failed, not rejected, so it is no ground for deleting a token.
  service.enqueue("GET", "/api/me", Reply::json(200, R"({"user":{}})"));
  auto failed = hydrate_account(client);
  EXPECT_EQ(failed.kind, HydrateOutcome::Kind::failed);
  EXPECT_TRUE(failed.reason.starts_with("protocol error: decode response: ")) << failed.reason;
}

// A keyring whose unlock prompt was cancelled holds the token but gives none: unlike no token
// or an unreadable store, that is said, so the user can be told why they are signed out.
TEST_F(Restore, KeyringThatStayedLockedIsToldApartFromNoToken) {
  struct Case {
    const char* name;
    std::optional<std::string> load_error;  // none: no token stored
    bool locked;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"no token", std::nullopt, false, {}},
      {"unreadable store", "keyring read failed: no such secret collection at path", false, {}},
      {"stayed locked", std::string(credentials::kKeyringLocked), true,
       {"WARN sayo_desktop_lib::commands: keyring stayed locked, starting signed out"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own store and log capture, so lines from an earlier case cannot leak into
    // the comparison.
    credentials::MemoryStore locked;
    // The error text alone makes the difference: kKeyringLocked sets the flag and logs a warning,
    // while another read error stays silent.
    if (c.load_error) locked.fail_load(true, *c.load_error);
    log::CaptureLogs seen;
    auto out = restore_sign_in(service.base_url(), locked);
    EXPECT_EQ(out.keyring_locked, c.locked);
    EXPECT_EQ(out.client.token, std::nullopt);
    EXPECT_EQ(out.account, std::nullopt);
    EXPECT_EQ(seen.lines(), c.lines);
  }
  // With no token to try, none of the three cases contacts the service.
  EXPECT_EQ(service.request_count(), 0u);
}

// The restore runs beside start-up: its outcome goes once, to the function given to on_done,
// at once when it is in already, else from the restore's thread when it comes.
TEST_F(Restore, PendingOutcomeGoesOnceToWhoeverComesLater) {
  const std::string token = service.model().issue_token(ServiceModel::kDefaultEmail);
  for (bool answered_first : {false, true}) {
    SCOPED_TRACE(answered_first ? "the keyring answers before set-up" : "the keyring answers after set-up");
    auto keyring = std::make_shared<credentials::MemoryStore>(token);
    // Must come before start, or the load could finish before it is held and the late case would
    // not be tested.
    if (!answered_first) keyring->hold_loads();
    log::CaptureLogs seen;
    auto pending = PendingRestore::start(service.base_url(), keyring);
    if (answered_first) {
      // Waits up to 500 times 10 ms, 5 seconds, for the log line that marks the end of the
      // restore. Without it, on_done might be called too early for the case meant here.
      for (int i = 0; i < 500 && !seen.contains("sign-in restore finished"); ++i) std::this_thread::sleep_for(10ms);
      ASSERT_TRUE(seen.contains("sign-in restore finished"));
    }

    std::mutex mutex;
    std::condition_variable applied;
    std::vector<std::pair<RestoredSignIn, bool>> outcomes;
    std::optional<std::thread::id> on_thread;
    // The function uses the locals above by reference, so the test has to wait for it before they
    // go out of scope. It records the thread it runs on for the check below.
    pending->on_done([&](RestoredSignIn restored, bool late) {
      std::lock_guard lock(mutex);
      outcomes.emplace_back(std::move(restored), late);
      on_thread = std::this_thread::get_id();
      // Notifying while the lock is held keeps the waiting test from going on, and destroying the
      // condition variable, before this call is done.
      applied.notify_all();
    });
    if (!answered_first) {
      {
        // Limits the lock to this check; holding it while loads are released could block the
        // callback.
        std::lock_guard lock(mutex);
        EXPECT_TRUE(outcomes.empty()) << "applied before the keyring answered";
      }
      keyring->release_loads();
    }
    std::unique_lock lock(mutex);
    // The predicate lets the wait return at once when the outcome was delivered inside on_done.
    ASSERT_TRUE(applied.wait_for(lock, 10s, [&] { return !outcomes.empty(); }));
    ASSERT_EQ(outcomes.size(), 1u);
    // The flag tells whether the outcome came after on_done was called: false when the keyring
    // answered first, true when it was held.
    EXPECT_EQ(outcomes[0].second, !answered_first);
    // An outcome already in is delivered on the caller's thread, a later one on another thread.
    EXPECT_EQ(*on_thread == std::this_thread::get_id(), answered_first);
    EXPECT_EQ(outcomes[0].first.client.token, token);
    ASSERT_TRUE(outcomes[0].first.account);
    EXPECT_EQ(outcomes[0].first.account->user.email, ServiceModel::kDefaultEmail);
  }
}

// ---- Secrets -------------------------------------------------------------------------------

TEST_F(Session, SecretsNeverReachLogsOrErrorTexts) {
  log::CaptureLogs logs;
  std::vector<std::string> texts;
  const std::string secret(kSecret);
  // Makes the secret a valid token, so sign-in and refresh take their normal path and carry it in
  // real requests.
  service.model().add_token(ServiceModel::kDefaultEmail, secret);

  // Sign-in, refresh, sign-out with the secret as the token.
  texts.push_back(finalize_login(ctx, "ada@example.com", sign_in_reply(secret)) ? "" : "finalize failed");
  texts.push_back(refresh_account(ctx) ? "" : "refresh failed");
  logout(ctx);

  // The restore, accepted then rejected, with the token stored.
  credentials::MemoryStore stored(secret);
  // The logout above revoked the token, so it is added again for the accepted restore. Revoking
  // all tokens afterwards turns the second restore into the rejected one.
  service.model().add_token(ServiceModel::kDefaultEmail, secret);
  (void)restore_sign_in(service.base_url(), stored);
  service.model().revoke_all_tokens();
  (void)restore_sign_in(service.base_url(), stored);

  // A sign-in reply that fails to decode, and a refusal over plain http.
  service.enqueue("POST", "/api/auth/desktop/register", Reply::json(200, R"({"token":")" + secret + R"("})"));
  texts.push_back(
      ctx.api->client.call<AuthSuccess>(ApiRequest::post("/api/auth/desktop/register").with_secret_body()).error().display());
  // The .invalid ending is reserved and never resolves, so the address cannot reach a real host.
  SayoApiClient remote = SayoApiClient::create("http://example.invalid");
  remote.token = secret;
  texts.push_back(remote.me().error().display());

  // Searching for the middle of the token also catches a copy that was cut short at either end.
  for (const auto& text : texts) EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
  // An empty log would let the loop below pass without checking a single line.
  EXPECT_FALSE(logs.lines().empty());
  for (const auto& line : logs.lines()) EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
  // The secret did travel where it belongs.
  EXPECT_FALSE(service.requests("GET", "/api/me").empty());
}

}  // namespace
}  // namespace sayo::api
