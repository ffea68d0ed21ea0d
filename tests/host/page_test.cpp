// What a window's web view may navigate to, and what reaches its page while it loads, shows
// another page or loses its web process.
#include "host/headless_app.hpp"
#include "host/page.hpp"

namespace sayo::test {
namespace {

using host::Json;
using host::Navigation;

TEST(Page, WebViewsStayOnTheAppOriginAndOnlyFollowedWebLinksLeaveForTheBrowser) {
  const auto capability = app_config::capability();
  struct Case {
    const char* uri;
    bool link;
    bool new_window;
    Navigation expected;
  };
  const Case cases[] = {
      {"sayo-app://localhost/index.html", false, false, Navigation::allow},
      {"sayo-app://localhost/settings#tab", true, false, Navigation::allow},
      // A script, a form or a dropped file never takes the page anywhere, nor opens anything.
      {"https://example.com/", false, false, Navigation::refuse},
      {"file:///etc/passwd", false, false, Navigation::refuse},
      {"sayo-app://localhost.evil.example/index.html", false, false, Navigation::refuse},
      {"about:blank", false, false, Navigation::refuse},
      {"https://example.com/", false, true, Navigation::refuse},
      // A followed link goes to the browser (or the mail client) through the opener's scope.
      {"https://example.com/pricing?x=1", true, false, Navigation::open_external},
      {"http://example.com/", true, true, Navigation::open_external},
      {"mailto:support@sayo.app", true, false, Navigation::open_external},
      {"file:///etc/passwd", true, false, Navigation::refuse},
      {"tel:+15551234", true, false, Navigation::refuse},
      {"javascript:alert(1)", true, false, Navigation::refuse},
      {"https://example.com/a b", true, false, Navigation::refuse},
      {"sayo-app://localhost/index.html", true, true, Navigation::refuse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(host::decide_navigation(capability, {c.uri, c.link, c.new_window}), c.expected);
  }
}

struct Recorded {
  std::vector<std::string> sent;
  std::vector<std::pair<std::string, bool>> answers;
};

host::Delivery event(Recorded& r, std::string name) {
  return host::Delivery{host::Delivery::Kind::event, name, 0, "null",
                        [&r, name](bool taken) { r.answers.emplace_back(name, taken); }};
}

host::Delivery channel_value(Recorded& r, std::uint32_t id) {
  return host::Delivery{host::Delivery::Kind::channel, "", id, "0.5",
                        [&r, id](bool taken) { r.answers.emplace_back("channel " + std::to_string(id), taken); }};
}

TEST(Page, DeliveriesWaitForAnAppPageAndNeverPileUpForAnyOtherPage) {
  Recorded r;
  constexpr std::string_view app = "sayo-app://localhost/index.html";
  host::PageDeliveries page([&](host::Delivery d) {
    r.sent.push_back(d.kind == host::Delivery::Kind::event ? d.name : "channel " + std::to_string(d.channel));
    if (d.done) d.done(true);
  }, 3);

  // A new window's page is loading: events wait, in order, and the oldest go past the limit.
  for (auto name : {"a", "b", "c", "d"}) page.deliver(event(r, name));
  page.deliver(channel_value(r, 1));
  EXPECT_TRUE(r.sent.empty());
  EXPECT_EQ(page.kept(), 3u);
  EXPECT_EQ(r.answers, (std::vector<std::pair<std::string, bool>>{{"a", false}, {"channel 1", false}}));
  r.answers.clear();
  page.loaded(app);
  EXPECT_EQ(r.sent, (std::vector<std::string>{"b", "c", "d"}));
  page.deliver(channel_value(r, 2));
  EXPECT_EQ(r.sent.back(), "channel 2");

  // Its web process is lost: events wait for the reloaded page, the old page's channels end.
  r.sent.clear();
  page.lost();
  page.deliver(event(r, "e"));
  page.deliver(channel_value(r, 2));
  EXPECT_EQ(r.answers.back(), (std::pair<std::string, bool>{"channel 2", false}));
  page.loading(app);
  page.loaded(app);
  EXPECT_EQ(r.sent, std::vector<std::string>{"e"});

  // Any other page gets nothing, kept or later, and nothing is kept for it.
  r.sent.clear();
  page.loading(app);
  page.deliver(event(r, "f"));
  page.loaded("https://example.com/");
  page.deliver(event(r, "g"));
  EXPECT_TRUE(r.sent.empty());
  EXPECT_EQ(page.kept(), 0u);
  EXPECT_EQ(r.answers.back(), (std::pair<std::string, bool>{"g", false}));
  page.loading("file:///etc/passwd");
  page.deliver(event(r, "h"));
  EXPECT_EQ(page.kept(), 0u);
}

TEST(Page, AChannelOfAPageThatReloadsEndsItsSender) {
  auto h = start_app(all_plugins());
  host::headless::pump();
  auto channel = host::Channel::from_arg(*h.app, "main", "__CHANNEL__:5");
  ASSERT_TRUE(channel);
  h.probe->page_knows_channel("main", 5, true);
  EXPECT_TRUE(channel->send(0.1));
  host::headless::pump();
  ASSERT_EQ(h.probe->window("main")->channel_values.size(), 1u);

  h.probe->lose_page("main");
  ASSERT_TRUE(h->emit("account-updated", nullptr));
  EXPECT_TRUE(channel->send(0.2));
  host::headless::pump();
  EXPECT_FALSE(channel->send(0.3)) << "the forwarder ends";
  h.probe->set_page("main", "sayo-app://localhost/index.html", true);
  host::headless::pump();
  auto record = h.probe->window("main");
  EXPECT_EQ(record->channel_values.size(), 1u);
  ASSERT_EQ(record->events.size(), 1u) << "the event waited for the reloaded page";
  EXPECT_EQ(record->events[0].event, "account-updated");
}

}  // namespace
}  // namespace sayo::test
