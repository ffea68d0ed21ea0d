// handle_auth_link, peek_pending_oauth_code and wire: what each callback link stores, emits
// and logs, and that a code is taken only while a browser sign-in is pending.
#include <gtest/gtest.h>

#include "auth_deep_link/auth_deep_link.hpp"
#include "host/headless_app.hpp"
#include "log/log.hpp"

namespace sayo::auth_deep_link {
namespace {

using namespace std::chrono_literals;
using json::Json;

struct Emitted {
  std::string event;
  Json payload;
  bool operator==(const Emitted&) const = default;
};

struct Harness {
  std::shared_ptr<PendingOAuthCode> code = std::make_shared<PendingOAuthCode>();
  std::shared_ptr<BrowserSignIn> browser = std::make_shared<BrowserSignIn>();
  std::vector<Emitted> events;

  LinkContext context() {
    return LinkContext{code, browser, [this](std::string_view e, const Json& p) { events.push_back({std::string(e), p}); }};
  }
};

struct LinkCase {
  std::string name;
  std::vector<std::string> urls;
  std::vector<Emitted> events;
  std::optional<std::string> stored;
  std::vector<std::string> logs;  // each must appear
};

std::string line(std::string_view level, std::string_view rest) {
  return std::string(level) + " sayo_desktop_lib::auth_deep_link: " + std::string(rest);
}

TEST(HandleAuthLink, HandsOnTheCodeOrTheErrorOfEachCallback) {
  const std::vector<LinkCase> cases = {
      {"code",
       {"sayo://auth/callback?code=abc"},
       {{"oauth-callback", "abc"}},
       "abc",
       {line("INFO", "deep-link received url=sayo://auth/callback"),
        line("INFO", "deep-link: emitting oauth-callback event code_len=3")}},
      {"error before code",
       {"sayo://auth/callback?error=access_denied&code=abc"},
       {{"oauth-error", "access_denied"}},
       std::nullopt,
       {line("INFO", "deep-link: oauth error reason=access_denied")}},
      {"error after code", {"sayo://auth/callback?code=abc&error=denied"}, {{"oauth-error", "denied"}}, std::nullopt, {}},
      {"first error wins", {"sayo://auth/callback?error=one&error=two"}, {{"oauth-error", "one"}}, std::nullopt, {}},
      {"first code wins", {"sayo://auth/callback?code=one&code=two"}, {{"oauth-callback", "one"}}, "one", {}},
      {"capitals in scheme and host", {"SAYO://AUTH/callback?code=k"}, {{"oauth-callback", "k"}}, "k", {}},
      {"mixed-case host", {"sayo://Auth/callback?code=k"}, {{"oauth-callback", "k"}}, "k", {}},
      {"path continues", {"sayo://auth/callback/extra?code=z"}, {{"oauth-callback", "z"}}, "z", {}},
      {"path continues without slash", {"sayo://auth/callbackx?code=z"}, {{"oauth-callback", "z"}}, "z", {}},
      {"path case differs",
       {"sayo://auth/Callback?code=z"},
       {},
       std::nullopt,
       {line("WARN", "deep-link: unexpected path path=/Callback")}},
      {"empty path", {"sayo://auth?code=z"}, {}, std::nullopt, {line("WARN", "deep-link: unexpected path path=")}},
      {"other host",
       {"sayo://login/callback?code=z"},
       {},
       std::nullopt,
       {line("WARN", "deep-link: unexpected host host=login")}},
      {"longer host", {"sayo://authx/callback?code=z"}, {}, std::nullopt, {line("WARN", "deep-link: unexpected host host=authx")}},
      {"no host", {"sayo:/callback?code=z"}, {}, std::nullopt, {line("WARN", "deep-link: unexpected host host=")}},
      {"other scheme",
       {"https://auth/callback?code=z"},
       {},
       std::nullopt,
       {line("WARN", "deep-link: non-sayo scheme, ignoring scheme=https")}},
      {"no query",
       {"sayo://auth/callback"},
       {},
       std::nullopt,
       {line("WARN", "deep-link: callback URL missing code/error query params")}},
      {"other parameters only",
       {"sayo://auth/callback?state=1&codes=2"},
       {},
       std::nullopt,
       {line("WARN", "deep-link: callback URL missing code/error query params")}},
      {"escapes and plus decoded", {"sayo://auth/callback?code=a%2Fb+c%3D"}, {{"oauth-callback", "a/b c="}}, "a/b c=", {}},
      {"two links, in order",
       {"sayo://auth/callback?code=first", "sayo://auth/callback?code=second"},
       {{"oauth-callback", "first"}, {"oauth-callback", "second"}},
       "second",
       {}},
      {"a failing link does not stop the next",
       {"https://x/", "sayo://auth/callback?code=c"},
       {{"oauth-callback", "c"}},
       "c",
       {line("WARN", "deep-link: non-sayo scheme, ignoring scheme=https")}},
      {"user info and fragment not logged",
       {"sayo://me:hunter2@auth/callback?code=abc#tail"},
       {{"oauth-callback", "abc"}},
       "abc",
       {line("INFO", "deep-link received url=sayo://auth/callback")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.browser->begin("flow_1", 600s);
    log::CaptureLogs logs;
    handle_auth_link(c.urls, h.context());
    EXPECT_EQ(h.events, c.events);
    EXPECT_EQ(h.code->take(), c.stored);
    for (const auto& l : c.logs) EXPECT_TRUE(logs.contains(l)) << l;
    for (const auto& l : logs.lines()) {
      // Neither the code nor the query, user info or fragment reaches a log line.
      for (std::string_view secret : {"abc", "code=", "hunter2", "tail", "first", "second"})
        EXPECT_EQ(l.find(secret), std::string::npos) << l;
    }
  }
}

TEST(HandleAuthLink, DropsCodesWhileNoBrowserSignInIsPending) {
  auto check_dropped = [](Harness& h, std::string_view why) {
    SCOPED_TRACE(why);
    log::CaptureLogs logs;
    handle_auth_link(std::vector<std::string>{"sayo://auth/callback?code=forged"}, h.context());
    EXPECT_TRUE(h.events.empty());
    EXPECT_EQ(h.code->take(), std::nullopt);
    EXPECT_TRUE(logs.contains(line("WARN", "deep-link: no browser sign-in pending, dropping code code_len=6")));
    for (const auto& l : logs.lines()) EXPECT_EQ(l.find("forged"), std::string::npos) << l;
  };
  Harness never;
  check_dropped(never, "never begun");

  Harness expired;
  expired.browser->begin("flow_1", 0s);
  check_dropped(expired, "expired at once");

  Harness later;
  const auto start = BrowserSignIn::Clock::now();
  later.browser->begin("flow_1", 600s, start - 601s);
  check_dropped(later, "expired after its lifetime");

  Harness finished;
  finished.browser->begin("flow_1", 600s);
  finished.browser->finish();
  check_dropped(finished, "finished");

  Harness no_state;
  no_state.browser.reset();
  check_dropped(no_state, "no sign-in state");

  // Errors are still passed on: they sign nobody in.
  Harness error;
  handle_auth_link(std::vector<std::string>{"sayo://auth/callback?error=denied"}, error.context());
  EXPECT_EQ(error.events, (std::vector<Emitted>{{"oauth-error", "denied"}}));
}

TEST(HandleAuthLink, PassesErrorValuesOnAsDataAndEscapesThemInTheLog) {
  Harness h;
  log::CaptureLogs logs;
  handle_auth_link(std::vector<std::string>{"sayo://auth/callback?error=bad%0Aline%1B%5B31m%C2%9B\\x"}, h.context());
  ASSERT_EQ(h.events.size(), 1u);
  EXPECT_EQ(h.events[0].payload, Json("bad\nline\x1b[31m\xC2\x9B\\x"));
  EXPECT_TRUE(logs.contains(line("INFO", "deep-link: oauth error reason=bad\\nline\\u{1b}[31m\\u{9b}\\\\x")))
      << (logs.lines().empty() ? "" : logs.lines().back());
}

TEST(HandleAuthLink, DropsAMalformedRequestWholeAndSilently) {
  const Json payloads[] = {
      Json("sayo://auth/callback?code=x"),
      Json::object(),
      Json(nullptr),
      Json::array({"sayo://auth/callback?code=x", 5}),
      Json::array({"sayo://auth/callback?code=x", "not a url"}),
  };
  for (const auto& payload : payloads) {
    SCOPED_TRACE(payload.dump());
    Harness h;
    h.browser->begin("flow_1", 600s);
    log::CaptureLogs logs;
    handle_auth_link(payload, h.context());
    EXPECT_TRUE(h.events.empty());
    EXPECT_EQ(h.code->take(), std::nullopt);
    EXPECT_TRUE(logs.lines().empty());
  }
  // The same array of good URLs goes through.
  Harness h;
  h.browser->begin("flow_1", 600s);
  handle_auth_link(Json::array({"sayo://auth/callback?code=x"}), h.context());
  EXPECT_EQ(h.events, (std::vector<Emitted>{{"oauth-callback", "x"}}));
}

TEST(HandleAuthLink, StoresTheCodeBeforeAnnouncingItAndSurvivesEmitFailures) {
  auto code = std::make_shared<PendingOAuthCode>();
  auto browser = std::make_shared<BrowserSignIn>();
  browser->begin("flow_1", 600s);
  std::optional<std::string> seen_at_emit;
  LinkContext ctx{code, browser, [&](std::string_view, const Json&) {
                    seen_at_emit = code->take();
                    code->store(*seen_at_emit);
                    throw std::runtime_error("no window");
                  }};
  handle_auth_link(std::vector<std::string>{"sayo://auth/callback?code=k1", "sayo://auth/callback?code=k2"}, ctx);
  EXPECT_EQ(seen_at_emit, "k2");
  EXPECT_EQ(peek_pending_oauth_code(*code), "k2");

  // Without the shared state the code is still announced.
  std::vector<Emitted> events;
  LinkContext stateless{nullptr, browser, [&](std::string_view e, const Json& p) { events.push_back({std::string(e), p}); }};
  handle_auth_link(std::vector<std::string>{"sayo://auth/callback?code=k3"}, stateless);
  EXPECT_EQ(events, (std::vector<Emitted>{{"oauth-callback", "k3"}}));
}

TEST(PeekPendingOAuthCode, TakesTheCodeOnce) {
  PendingOAuthCode state;
  EXPECT_EQ(peek_pending_oauth_code(state), std::nullopt);
  state.store("one");
  state.store("two");  // a later callback replaces the code
  EXPECT_EQ(peek_pending_oauth_code(state), "two");
  EXPECT_EQ(peek_pending_oauth_code(state), std::nullopt);
}

TEST(BrowserSignIn, IsPendingFromBeginUntilExpiryOrFinish) {
  BrowserSignIn s;
  const auto t0 = BrowserSignIn::Clock::now();
  EXPECT_FALSE(s.pending(t0));
  s.begin("flow_a", 10s, t0);
  EXPECT_EQ(s.flow_id(), "flow_a");
  EXPECT_TRUE(s.pending(t0 + 9s));
  EXPECT_FALSE(s.pending(t0 + 10s));
  s.begin("flow_b", 10s, t0 + 20s);  // a new start replaces the old one
  EXPECT_EQ(s.flow_id(), "flow_b");
  EXPECT_TRUE(s.pending(t0 + 21s));
  s.finish();
  EXPECT_FALSE(s.pending(t0 + 21s));
  EXPECT_EQ(s.flow_id(), std::nullopt);
}

TEST(Wire, RegistersTheSchemesAndInstallsTheHandler) {
  std::function<void(const std::vector<std::string>&)> installed;
  int lookups = 0;
  Harness h;
  h.browser->begin("flow_1", 600s);
  DeepLinkFacility facility{
      [] { return std::expected<void, std::string>(std::unexpected(std::string("not supported \"here\""))); },
      [&](std::function<void(const std::vector<std::string>&)> handler) { installed = std::move(handler); }};
  log::CaptureLogs logs;
  wire(facility, [&] {
    ++lookups;
    return h.context();
  });
  EXPECT_TRUE(logs.contains(line("WARN", "deep-link: register_all failed err=\"not supported \\\"here\\\"\"")));
  ASSERT_TRUE(installed);
  EXPECT_EQ(lookups, 0);  // the state is looked up per request
  installed({"sayo://auth/callback?code=c1"});
  EXPECT_EQ(lookups, 1);
  EXPECT_EQ(h.events, (std::vector<Emitted>{{"oauth-callback", "c1"}}));

  // Without a deep-link configuration nothing is registered and nothing logged.
  log::CaptureLogs quiet;
  wire(DeepLinkFacility{{}, [](auto) {}}, [&] { return h.context(); });
  EXPECT_TRUE(quiet.lines().empty());
}

TEST(Wire, OnTheHostTakesASecondLaunchsLink) {
  log::CaptureLogs logs;
  auto h = test::start_app(test::all_plugins());
  auto code = std::make_shared<PendingOAuthCode>();
  h->manage(code);  // state registered earlier is kept
  wire(*h.app);
  // The desktop entry declares the scheme: nothing to register at run time, nothing to warn about.
  EXPECT_FALSE(logs.contains("register_all failed"));
  EXPECT_EQ(h->state<PendingOAuthCode>(), code);
  auto browser = h->state<BrowserSignIn>();
  ASSERT_TRUE(browser);

  std::vector<Json> callbacks;
  h->listen("oauth-callback", [&](const Json& payload) { callbacks.push_back(payload); });

  // Before any browser sign-in: a forged link is dropped.
  h->handle_launch_args({"sayo", "sayo://auth/callback?code=forged"}, true, "/");
  EXPECT_TRUE(callbacks.empty());
  EXPECT_EQ(code->take(), std::nullopt);

  browser->begin("flow_1", 600s);
  h->handle_launch_args({"sayo", "sayo://auth/callback?code=real"}, true, "/");
  host::headless::pump();
  EXPECT_EQ(callbacks, std::vector<Json>{Json("real")});
  EXPECT_EQ(peek_pending_oauth_code(*code), "real");
  EXPECT_EQ(peek_pending_oauth_code(*code), std::nullopt);
}

}  // namespace
}  // namespace sayo::auth_deep_link
