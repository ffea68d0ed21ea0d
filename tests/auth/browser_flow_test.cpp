// A whole browser sign-in on the host: oauth_start, the browser's round trip to the service,
// the callback link arriving as a second launch's argument, and oauth_exchange.
#include <gtest/gtest.h>

#include <unistd.h>

#include "api/http.hpp"
#include "auth/auth.hpp"
#include "fake_service/fake_service.hpp"
#include "host/headless_app.hpp"
#include "temp_dir.hpp"

namespace sayo::auth {
namespace {

using json::Json;

TEST(BrowserSignIn, FromOAuthStartThroughASecondLaunchToTheExchange) {
  fake::FakeService service;
  auto h = test::start_app(test::all_plugins());
  auth_deep_link::wire(*h.app);

  auto store = std::make_shared<credentials::MemoryStore>();
  AuthContext ctx;
  ctx.session.api = std::make_shared<api::ApiCell>(api::SayoApiClient::create(service.base_url()));
  ctx.session.credentials = store;
  ctx.session.account = std::make_shared<api::AccountSlot>();
  ctx.session.settings = std::make_shared<api::SettingsSlot>();
  const sayo::test::TempDir dir;
  ctx.session.settings_file = dir / "settings.json";
  ctx.session.emit = [&](std::string_view event, const json::OrderedJson& payload) {
    (void)h->emit(event, Json::parse(json::dump_compact(payload)));
  };
  ctx.device_name = "ada on box";
  ctx.browser = h->state<auth_deep_link::BrowserSignIn>();
  ASSERT_TRUE(ctx.browser);

  std::vector<Json> callbacks, accounts;
  h->listen("oauth-callback", [&](const Json& p) { callbacks.push_back(p); });
  h->listen("account-updated", [&](const Json& p) { accounts.push_back(p); });

  auto started = oauth_start(ctx, "google");
  ASSERT_TRUE(started) << started.error();

  // The browser: the service signs the user in and sends it to the app's deep link.
  auto pool = api::HttpPool::create();
  ASSERT_TRUE(pool);
  auto page = (*pool)->send(api::HttpRequest{api::Method::get, started->authorization_url});
  ASSERT_TRUE(page) << page.error();
  ASSERT_EQ(page->status, 302);
  const auto link = page->header("Location");
  ASSERT_TRUE(link && link->starts_with("sayo://auth/callback?code="));
  const std::string code = link->substr(std::string_view("sayo://auth/callback?code=").size());

  // The system starts the application again with the link; the running one takes it.
  h->handle_launch_args({"sayo", *link}, true, "/");
  host::headless::pump();
  EXPECT_EQ(callbacks, std::vector<Json>{Json(code)});

  // The sign-in page collects the code (event or poll) and exchanges it.
  auto pending = auth_deep_link::peek_pending_oauth_code(*h->state<auth_deep_link::PendingOAuthCode>());
  ASSERT_EQ(pending, code);
  auto account = oauth_exchange(ctx, *pending);
  ASSERT_TRUE(account) << account.error();
  EXPECT_EQ(account->user.email, fake::ServiceModel::kDefaultEmail);
  EXPECT_EQ(store->token(), service.model().last_token());
  host::headless::pump();
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0], Json::parse(api::write_account(*account)));

  // The sign-in is over: a replayed link is dropped.
  EXPECT_FALSE(ctx.browser->pending());
  h->handle_launch_args({"sayo", *link}, true, "/");
  host::headless::pump();
  EXPECT_EQ(callbacks.size(), 1u);
}

}  // namespace
}  // namespace sayo::auth
