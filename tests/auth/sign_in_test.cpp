// The sign-in commands against the loopback fake service: the requests they send, the
// two-factor test of the login reply, and whole sign-ins ending in a stored token.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "auth/auth.hpp"
#include "fake_service/fake_service.hpp"
#include "log/log.hpp"
#include "temp_dir.hpp"

namespace sayo::auth {
namespace {

using namespace std::chrono_literals;
using fake::FakeService;
using fake::Reply;
using fake::ServiceModel;
using json::Json;

constexpr std::string_view kUnauthorized = "unauthorized \u2014 please sign in again";

using ::sayo::test::TempDir;

using ::sayo::test::read_file;

class SignIn : public ::testing::Test {
 protected:
  FakeService service;
  TempDir dir;
  std::shared_ptr<credentials::MemoryStore> store = std::make_shared<credentials::MemoryStore>();
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;  // name, compact payload
  std::vector<std::optional<std::string>> engine;
  AuthContext ctx;

  void SetUp() override {
    auto& s = ctx.session;
    s.api = std::make_shared<api::ApiCell>(api::SayoApiClient::create(service.base_url()));
    s.credentials = store;
    s.account = std::make_shared<api::AccountSlot>();
    s.settings = std::make_shared<api::SettingsSlot>();
    s.settings_file = dir.path() / "config" / "settings.json";
    s.emit = [this](std::string_view name, const json::OrderedJson& payload) {
      std::lock_guard lock(mutex);
      events.emplace_back(std::string(name), json::dump_compact(payload));
    };
    s.token_updated = [this](std::optional<std::string> token) {
      std::lock_guard lock(mutex);
      engine.push_back(std::move(token));
    };
    ctx.device_name = "ada on box";
    ctx.browser = std::make_shared<auth_deep_link::BrowserSignIn>();
  }

  std::optional<std::string> last_email() {
    std::shared_lock lock(ctx.session.settings->lock);
    return ctx.session.settings->settings.last_email;
  }

  // Nothing of the signed-in state changed.
  void expect_unchanged() {
    EXPECT_EQ(store->token(), std::nullopt);
    EXPECT_EQ(ctx.session.api->copy().token, std::nullopt);
    EXPECT_EQ(ctx.session.account->get(), std::nullopt);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(engine.empty());
  }

  // A success reply with a token the fake service accepts for /api/me.
  Json auth_success_body() {
    const std::string token = service.model().issue_token(ServiceModel::kDefaultEmail);
    return Json{{"token", token},
                {"user", {{"id", 1}, {"name", "Ada"}, {"email", ServiceModel::kDefaultEmail}}},
                {"plan", {{"tier", "free"}}}};
  }
};

TEST_F(SignIn, SendsEachBodyExactlyAsReceivedWithoutTheBearerToken) {
  struct Case {
    std::string_view name;
    std::string path;
    std::function<void()> run;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"login", "/api/auth/desktop/login", [&] { (void)login(ctx, "  Ada@Example.com ", " p\"w\\\xC3\xA9 "); },
       R"({"device_name":"ada on box","email":"  Ada@Example.com ","password":" p\"w\\)" "\xC3\xA9" R"( "})"},
      {"verify_two_factor", "/api/auth/desktop/login/two-factor",
       [&] { (void)verify_two_factor(ctx, "not@sent.example", " chal ", "totp ", " 123 456 "); },
       R"({"challenge":" chal ","code":" 123 456 ","device_name":"ada on box","method":"totp "})"},
      {"register", "/api/auth/desktop/register",
       [&] { (void)register_account(ctx, " new@example.com", "pass word ", " New "); },
       R"({"device_name":"ada on box","email":" new@example.com","name":" New ","password":"pass word "})"},
      {"oauth_start", "/api/auth/desktop/oauth/start", [&] { (void)oauth_start(ctx, " google"); },
       R"({"device_name":"ada on box","provider":" google"})"},
      {"oauth_exchange", "/api/auth/desktop/oauth/exchange", [&] { (void)oauth_exchange(ctx, " code+/= "); },
       R"({"code":" code+/= "})"},
  };
  ctx.session.api->set_token("held-token");  // never sent with a sign-in request
  for (const auto& c : cases) service.set_reply("POST", c.path, Reply::json(422, R"({"errors":{}})"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.clear_requests();
    c.run();
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("Accept"), "application/json");
    EXPECT_EQ(r.header("User-Agent"), "SayoDesktop/1.2.0");
    EXPECT_EQ(r.header("Authorization"), std::nullopt);
  }
}

TEST_F(SignIn, FailedRequestsAnswerTheErrorTextAndChangeNothing) {
  service.enqueue("POST", "/api/auth/desktop/login", Reply::json(401, "{}"));
  EXPECT_EQ(login(ctx, "a@b.c", "pw").error(), kUnauthorized);
  // The fake answers a wrong password with 422.
  EXPECT_EQ(login(ctx, std::string(ServiceModel::kDefaultEmail), "wrong").error(), "validation failed");
  service.enqueue("POST", "/api/auth/desktop/register", Reply::json(503, "down"));
  EXPECT_EQ(register_account(ctx, "a@b.c", "password1", "A").error(), "server error: 503 Service Unavailable: down");
  EXPECT_EQ(verify_two_factor(ctx, "a@b.c", "no-such-challenge", "totp", "1").error(), "validation failed");
  EXPECT_EQ(oauth_exchange(ctx, "no-such-code").error(), kUnauthorized);
  service.enqueue("POST", "/api/auth/desktop/oauth/start", Reply::json(200, R"({"authorization_url":"https://x"})"));
  EXPECT_EQ(oauth_start(ctx, "google").error(),
            "protocol error: decode response: missing field `flow_id` \u2014 body: {\"authorization_url\":\"https://x\"}");
  expect_unchanged();
  EXPECT_EQ(last_email(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(ctx.session.settings_file));

  // No service at all.
  ctx.session.api = std::make_shared<api::ApiCell>(api::SayoApiClient::create("http://127.0.0.1:1"));
  EXPECT_TRUE(login(ctx, "a@b.c", "pw").error().starts_with("network error: ")) << login(ctx, "a@b.c", "pw").error();
}

TEST_F(SignIn, LoginTellsTwoFactorRepliesFromSuccessReplies) {
  struct Case {
    std::string_view name;
    Json reply;
    std::optional<std::string> outcome;  // the outcome's JSON
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"flag and challenge", Json{{"two_factor_required", true}, {"challenge", "c1"}, {"methods", {"totp", "recovery_code"}}},
       R"({"kind":"two_factor_required","challenge":"c1","methods":["totp","recovery_code"]})", std::nullopt},
      {"challenge alone", Json{{"challenge", "c2"}}, R"({"kind":"two_factor_required","challenge":"c2","methods":[]})",
       std::nullopt},
      {"challenge with a false flag", Json{{"two_factor_required", false}, {"challenge", "c3"}},
       R"({"kind":"two_factor_required","challenge":"c3","methods":[]})", std::nullopt},
      {"flag without challenge", Json{{"two_factor_required", true}}, std::nullopt,
       "protocol error: decode 2fa challenge: missing field `challenge`"},
      {"null challenge", Json{{"challenge", nullptr}}, std::nullopt,
       "protocol error: decode 2fa challenge: invalid type: null, expected a string"},
      {"flag that is not a boolean", Json{{"two_factor_required", "true"}}, std::nullopt,
       "protocol error: decode login success: missing field `token`"},
      {"null reply", Json(nullptr), std::nullopt,
       "protocol error: decode login success: invalid type: null, expected struct AuthSuccess"},
      {"array holding a challenge", Json::array({Json{{"challenge", "c"}}}), std::nullopt,
       "protocol error: decode login success: invalid type: sequence, expected struct AuthSuccess"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ctx.session.settings->settings.last_email.reset();
    service.enqueue("POST", "/api/auth/desktop/login", Reply::json(200, c.reply));
    log::CaptureLogs logs;
    auto outcome = login(ctx, "  typed@example.com", "pw");
    if (c.outcome) {
      ASSERT_TRUE(outcome) << outcome.error();
      EXPECT_TRUE(outcome->two_factor_required());
      EXPECT_EQ(json::dump_compact(outcome->to_json()), *c.outcome);
      // The two-factor branch remembers the e-mail, also in the file, and stores no token.
      EXPECT_EQ(last_email(), "  typed@example.com");
      EXPECT_NE(read_file(ctx.session.settings_file).find(R"("last_email": "  typed@example.com")"), std::string::npos);
    } else {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error(), *c.error);
      EXPECT_EQ(last_email(), std::nullopt);
      EXPECT_TRUE(logs.lines().empty());  // the login flow's decode errors are not logged
    }
    expect_unchanged();
  }
}

TEST_F(SignIn, LoginSuccessRepliesGoThroughFinalizeLogin) {
  // A false flag without a challenge is a success reply.
  Json reply = auth_success_body();
  reply["two_factor_required"] = false;
  const std::string token = reply["token"];
  service.enqueue("POST", "/api/auth/desktop/login", Reply::json(200, reply));
  auto outcome = login(ctx, "typed@example.com", "pw");
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_FALSE(outcome->two_factor_required());
  const auto& account = std::get<api::Account>(outcome->value);
  EXPECT_EQ(json::dump_compact(outcome->to_json()), R"({"kind":"account","account":)" + api::write_account(account) + "}");
  EXPECT_EQ(store->token(), token);
  EXPECT_EQ(last_email(), "typed@example.com");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (std::pair<std::string, std::string>{"account-updated", api::write_account(account)}));
}

TEST_F(SignIn, LoginErrorsNeverShowTheTokenOfTheReply) {
  // A reply holding a token that fails to decode: neither the error nor a log line shows it.
  const std::vector<std::string> bodies = {
      R"({"token":"tok-SECRET-1","user":"tok-SECRET-1"})",
      R"({"token":"tok-SECRET-1","user":{"id":"tok-SECRET-1","name":"A","email":"e"}})",
      R"({"token":"tok-SECRET-1",)",
  };
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    service.enqueue("POST", "/api/auth/desktop/login", Reply::json(200, body));
    log::CaptureLogs logs;
    auto outcome = login(ctx, "a@b.c", "pw");
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().starts_with("protocol error: decode ")) << outcome.error();
    EXPECT_EQ(outcome.error().find("SECRET"), std::string::npos) << outcome.error();
    for (const auto& l : logs.lines()) EXPECT_EQ(l.find("SECRET"), std::string::npos) << l;
  }
}

// The login reply is read as strictly as the other sign-in replies: a key given twice is not
// settled by taking the last one, and nothing is stored.
TEST_F(SignIn, LoginReplyWithARepeatedKeyIsADecodeError) {
  const std::string twice = auth_success_body().dump();
  for (const std::string& body : {R"({"token":"tok-SECRET-A",)" + twice.substr(1),
                                 std::string(R"({"two_factor_required":true,"challenge":"c","challenge":"d"})")}) {
    SCOPED_TRACE(body);
    service.enqueue("POST", "/api/auth/desktop/login", Reply::json(200, body));
    log::CaptureLogs logs;
    auto outcome = login(ctx, "a@b.c", "pw");
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().starts_with("protocol error: decode response: duplicate field `")) << outcome.error();
    EXPECT_EQ(outcome.error().find("SECRET"), std::string::npos) << outcome.error();
    EXPECT_EQ(store->token(), std::nullopt);
    EXPECT_TRUE(events.empty());
    for (const auto& l : logs.lines()) EXPECT_EQ(l.find("SECRET"), std::string::npos) << l;
  }
}

TEST_F(SignIn, EmailAndTwoFactorSignInEndsWithAStoredToken) {
  fake::FakeUser grace;
  grace.email = "grace@example.com";
  grace.password = "cobol forever";
  grace.name = "Grace";
  grace.totp = "424242";
  service.model().add_user(grace);

  auto first = login(ctx, grace.email, grace.password);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->two_factor_required());
  const auto challenge = std::get<api::TwoFactorChallenge>(first->value);
  EXPECT_EQ(challenge.methods, (std::vector<std::string>{"totp", "recovery_code"}));
  EXPECT_EQ(last_email(), grace.email);
  EXPECT_EQ(store->token(), std::nullopt);

  // A wrong code changes nothing; the challenge stays usable.
  EXPECT_EQ(verify_two_factor(ctx, grace.email, challenge.challenge, "totp", "000000").error(), "validation failed");
  expect_unchanged();

  auto account = verify_two_factor(ctx, grace.email, challenge.challenge, "totp", "424242");
  ASSERT_TRUE(account) << account.error();
  EXPECT_EQ(account->user.email, grace.email);
  const auto token = service.model().last_token();
  ASSERT_TRUE(token);
  EXPECT_EQ(store->token(), token);
  EXPECT_EQ(ctx.session.api->copy().token, token);
  EXPECT_EQ(engine, (std::vector<std::optional<std::string>>{token}));
  EXPECT_EQ(ctx.session.account->get(), account.value());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (std::pair<std::string, std::string>{"account-updated", api::write_account(*account)}));
  // The account fetch after the sign-in carried the new token.
  auto me = service.requests("GET", "/api/me");
  ASSERT_EQ(me.size(), 1u);
  EXPECT_EQ(me[0].header("Authorization"), "Bearer " + *token);
  EXPECT_NE(read_file(ctx.session.settings_file).find(R"("last_email": "grace@example.com")"), std::string::npos);
}

TEST_F(SignIn, RegisterAndOAuthExchangeRememberTheirEmail) {
  auto created = register_account(ctx, "new@example.com", "long enough", "Newton");
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(created->user.name, "Newton");
  EXPECT_EQ(last_email(), "new@example.com");
  EXPECT_EQ(store->token(), service.model().last_token());

  // The browser flow has no typed e-mail: the reply's user's e-mail is remembered.
  const std::string code = service.model().issue_oauth_code(ServiceModel::kDefaultEmail);
  auto exchanged = oauth_exchange(ctx, code);
  ASSERT_TRUE(exchanged) << exchanged.error();
  EXPECT_EQ(last_email(), ServiceModel::kDefaultEmail);
  EXPECT_EQ(store->token(), service.model().last_token());
  // A code works once.
  EXPECT_EQ(oauth_exchange(ctx, code).error(), kUnauthorized);
}

TEST_F(SignIn, OAuthStartAnswersTheReplyAndBeginsTheBrowserSignIn) {
  auto started = oauth_start(ctx, "google");
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->flow_id, "flow_1");
  EXPECT_EQ(started->expires_in, 600u);
  EXPECT_EQ(api::write_oauth_start(*started),
            R"({"authorization_url":")" + service.base_url() +
                R"(/oauth/authorize?flow_id=flow_1&provider=google","flow_id":"flow_1","expires_in":600})");
  EXPECT_TRUE(ctx.browser->pending());
  EXPECT_EQ(ctx.browser->flow_id(), "flow_1");
  expect_unchanged();

  // Only addresses a browser may be sent to: https, or http to loopback.
  struct Case {
    std::string url;
    bool accepted;
  };
  const Case cases[] = {
      {"https://accounts.example.com/o/oauth2/auth?x=1", true},
      {"http://localhost:8080/authorize", true},
      {"http://[::1]/authorize", true},
      {"http://accounts.example.com/authorize", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"https://a.example/x y", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    ctx.browser->finish();
    service.enqueue("POST", "/api/auth/desktop/oauth/start",
                    Reply::json(200, Json{{"authorization_url", c.url}, {"flow_id", "f"}, {"expires_in", 60}}));
    auto result = oauth_start(ctx, "google");
    EXPECT_EQ(result.has_value(), c.accepted);
    EXPECT_EQ(ctx.browser->pending(), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(result.error(), "protocol error: authorization_url is not an https URL");
    }
  }
}

}  // namespace
}  // namespace sayo::auth
