// A browser sign-in end to end on a private desktop: the real `sayo` asks the loopback service
// to start it, the service's authorize page answers with the sayo:// link a browser would open,
// a real second launch carries that link to the running instance, and the page exchanges the
// code. The token goes to a throwaway gnome-keyring on the test's own session bus.
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "desktop/support.hpp"
#include "fake_service/fake_service.hpp"

namespace sayo::test {
namespace {

using namespace std::chrono_literals;

using BrowserSignIn = WithHome;

TEST_F(BrowserSignIn, SecondLaunchCarriesTheCodeToTheExchange) {
  if (!start_keyring(home_)) GTEST_SKIP() << "gnome-keyring-daemon is not available";

  fake::FakeService service;
  const std::string email(fake::ServiceModel::kDefaultEmail);
  // A usage figure only /api/me reports, so the account shown is the fetched one.
  httplib::Client http("127.0.0.1", service.port());
  auto me = http.Get("/api/me", {{"Authorization", "Bearer " + service.model().issue_token(email)}});
  ASSERT_TRUE(me && me->status == 200);
  auto account = nlohmann::json::parse(me->body);
  account["usage"]["free_seconds_used_this_month"] = 42;
  account["usage"]["remaining_free_seconds"] = 1758;
  service.model().set_account(email, account);
  service.model().revoke_all_tokens();

  std::filesystem::create_directories(home_ / "config" / "sayo");
  std::ofstream(home_ / "config" / "sayo" / "settings.json") << Json{{"api_base_url", service.base_url()}}.dump();

  int port = free_port();
  Sayo first(home_, port);
  Inspector page(port);
  ASSERT_TRUE(page.connect(kPage, 60s)) << first.output();
  ASSERT_TRUE(page.evaluate(R"JS(
    window.__t = {};
    __sayo.listen('oauth-callback', (e) => { __t.callback = e.payload; });
    __sayo.listen('account-updated', (e) => { __t.account = e.payload; });
    __sayo.invoke('oauth_start', {provider: 'google'}).then((v) => { __t.start = v; }, (e) => { __t.start = {error: e}; });
    true)JS"));
  ASSERT_TRUE(page.wait_for("!!__t.start", true, 20s)) << first.output();
  auto started = page.evaluate("__t.start");
  ASSERT_TRUE(started && started->contains("authorization_url")) << (started ? started->dump() : "no answer");
  const auto request = service.wait_for_request("POST", "/api/auth/desktop/oauth/start");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->json()["provider"], "google");

  // The browser's part: open the authorization URL and follow it back to the app.
  const std::string url = (*started)["authorization_url"].get<std::string>();
  ASSERT_TRUE(url.starts_with(service.base_url() + "/")) << url;
  auto authorize = http.Get(url.substr(service.base_url().size()));
  ASSERT_TRUE(authorize && authorize->status == 302);
  const std::string link = authorize->get_header_value("Location");
  const std::string prefix = "sayo://auth/callback?code=";
  ASSERT_TRUE(link.starts_with(prefix)) << link;
  const std::string code = link.substr(prefix.size());

  Sayo second(home_, free_port(), {link});
  EXPECT_EQ(second.wait(30s), 0) << second.output();
  EXPECT_TRUE(page.wait_for("__t.callback", code, 10s)) << first.output();
  // The code also waits for a page that was not listening yet, once.
  ASSERT_TRUE(page.evaluate(R"JS(
    __sayo.invoke('peek_pending_oauth_code').then((v) => { __t.peek = [v]; });
    true)JS"));
  EXPECT_TRUE(page.wait_for("__t.peek", Json::array({code}), 10s));
  ASSERT_TRUE(page.evaluate(R"JS(
    __sayo.invoke('peek_pending_oauth_code').then((v) => { __t.again = [v]; });
    true)JS"));
  EXPECT_TRUE(page.wait_for("__t.again", Json::array({nullptr}), 10s));

  ASSERT_TRUE(page.evaluate("__sayo.invoke('oauth_exchange', {code: " + Json(code).dump() +
                            "}).then((v) => { __t.exchanged = ['ok', v]; }, (e) => { __t.exchanged = ['err', e]; }); true"));
  ASSERT_TRUE(page.wait_for("!!__t.exchanged", true, 20s));
  auto exchanged = page.evaluate("__t.exchanged");
  ASSERT_TRUE(exchanged);
  ASSERT_EQ((*exchanged)[0], "ok") << exchanged->dump() << "\n" << first.output();
  EXPECT_TRUE(page.wait_for("!!__t.account", true, 10s));
  auto updated = page.evaluate("__t.account");
  ASSERT_TRUE(updated && updated->is_object()) << (updated ? updated->dump() : "no answer");
  EXPECT_EQ((*updated)["user"]["email"], email);
  EXPECT_EQ((*updated)["usage"]["free_seconds_used_this_month"], 42);
  EXPECT_EQ((*updated)["usage"]["remaining_free_seconds"], 1758);
  EXPECT_EQ((*exchanged)[1], *updated);

  // The exchange spent the code and fetched the account with the token it was given.
  auto exchange = service.requests("POST", "/api/auth/desktop/oauth/exchange");
  ASSERT_EQ(exchange.size(), 1u);
  EXPECT_EQ(exchange[0].json()["code"], code);
  auto token = service.model().last_token();
  ASSERT_TRUE(token);
  bool fetched = false;
  for (const auto& r : service.requests("GET", "/api/me"))
    fetched = fetched || r.header("Authorization") == "Bearer " + *token;
  EXPECT_TRUE(fetched);
  EXPECT_TRUE(first.running()) << first.output();

  // Every later link a browser opens is one more launch. It hands its link over before it reads
  // the keyring or calls the service: had it checked the stored token, a 401 would have deleted
  // the running instance's token.
  const auto requests_before = service.requests().size();
  service.enqueue("GET", "/api/me", fake::Reply::json(401, Json{{"error", "unauthorized"}}));
  Sayo another(home_, free_port(), {"sayo://auth/callback?error=access_denied"});
  EXPECT_EQ(another.wait(30s), 0) << another.output();
  EXPECT_EQ(service.requests().size(), requests_before) << another.output();
  EXPECT_EQ(another.output().find("hydrat"), std::string::npos) << another.output();
  ASSERT_TRUE(page.evaluate(R"JS(
    __sayo.invoke('get_account').then((v) => { __t.still = v; });
    true)JS"));
  EXPECT_TRUE(page.wait_for("__t.still && __t.still.user.email", email, 10s));
  EXPECT_TRUE(first.running()) << first.output();
}

}  // namespace
}  // namespace sayo::test
