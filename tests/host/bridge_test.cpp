// The page bridge through the headless host: every request answered exactly once, events and
// channel values passed to pages as data, queued while a page loads, withheld from foreign pages.
#include <atomic>
#include <stdexcept>
#include <thread>

#include "host/headless_app.hpp"

namespace sayo::test {
namespace {

using host::Json;
using host::headless::pump_until;

// A small invoke handler with one command per way a call can end.
bool test_handler(host::App&, host::Invocation& call) {
  if (call.command == "value") {
    call.reply.ok(call.payload);
  } else if (call.command == "fails") {
    call.reply.err("went wrong");
  } else if (call.command == "throws") {
    throw std::runtime_error("thrown before answering");
  } else if (call.command == "drops") {
    host::Reply taken = std::move(call.reply);  // taken over, then dropped unanswered
  } else if (call.command == "twice") {
    call.reply.ok(1);
    call.reply.ok(2);
    call.reply.err("three");
  } else if (call.command == "unwritable") {
    call.reply.ok(Json(std::string("\xff\xfe")));
  } else if (call.command == "ordered") {
    call.reply.ok(host::OrderedJson{{"z", 1}, {"a", {{"y", true}, {"b", nullptr}}}});
  } else if (call.command == "unwritable_ordered") {
    call.reply.ok(host::OrderedJson{{"z", std::string("\xff")}});
  } else if (call.command == "later") {
    std::thread([reply = std::move(call.reply)]() mutable { reply.ok("from a thread"); }).detach();
  } else {
    return false;
  }
  return true;
}

HeadlessApp bridge_app() {
  auto b = all_plugins();
  b.invoke_handler(test_handler);
  return start_app(std::move(b), headless_context(), {"toast"});
}

TEST(Bridge, AnswersEveryRequestExactlyOnce) {
  auto h = bridge_app();
  struct Case {
    const char* name;
    std::string message;
    Json expected;
  };
  const Case cases[] = {
      {"value", R"({"cmd":"value","args":{"a":[1,"x"]}})", ok(Json{{"a", Json::array({1, "x"})}})},
      {"args default to an object", R"({"cmd":"value"})", ok(Json::object())},
      {"command error", R"({"cmd":"fails","args":{}})", err("went wrong")},
      {"unknown", R"({"cmd":"nope","args":{}})", err("command nope not found")},
      {"unknown differs by case", R"({"cmd":"Value","args":{}})", err("command Value not found")},
      {"thrown", R"({"cmd":"throws","args":{}})", err("thrown before answering")},
      {"dropped", R"({"cmd":"drops","args":{}})", err("the command ended without an answer")},
      {"answered twice keeps the first", R"({"cmd":"twice","args":{}})", ok(1)},
      {"answered from another thread", R"({"cmd":"later","args":{}})", ok("from a thread")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answer_of(h.probe->post("main", c.message)), c.expected);
  }
}

TEST(Bridge, MalformedRequestsAreRefusedNotDropped) {
  auto h = bridge_app();
  for (std::string message : {"not json", "[1,2]", R"({"args":{}})", R"({"cmd":5})", R"({"cmd":"a","cmd":"b"})"}) {
    SCOPED_TRACE(message);
    auto envelope = answer_of(h.probe->post("main", message));
    EXPECT_EQ(envelope["ok"], false);
    EXPECT_TRUE(envelope["error"].get<std::string>().starts_with("malformed request"));
  }
}

TEST(Bridge, ValueThatCannotBeWrittenAnswersTheWritersError) {
  auto h = bridge_app();
  auto envelope = answer_of(h.probe->invoke("main", "unwritable"));
  EXPECT_EQ(envelope["ok"], false);
  EXPECT_NE(envelope["error"].get<std::string>().find("UTF-8"), std::string::npos) << envelope;
}

TEST(Bridge, PageOutsideTheAppOriginGetsNoBridge) {
  std::atomic<int> calls = 0;
  auto b = all_plugins();
  b.invoke_handler([&](host::App&, host::Invocation& call) {
    ++calls;
    call.reply.ok(true);
    return true;
  });
  auto h = start_app(std::move(b));
  for (const char* uri : {"https://example.com/index.html", "sayo-app://localhost.evil.example/index.html",
                          "sayo-app://localhost", "file:///index.html"}) {
    SCOPED_TRACE(uri);
    h.probe->set_page("main", uri, true);
    auto envelope = answer_of(h.probe->invoke("main", "anything"));
    EXPECT_EQ(envelope["ok"], false);
    auto window_call = answer_of(h.probe->invoke("main", "plugin:window|show", {{"label", "main"}}));
    EXPECT_EQ(window_call["ok"], false);
  }
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(h.probe->window("main")->visible);

  ASSERT_TRUE(h->emit("secret", "for app pages only"));
  host::headless::pump();
  EXPECT_TRUE(h.probe->window("main")->events.empty());
}

TEST(Bridge, EventsReachEveryPageAndNativeListenerAsData) {
  auto h = bridge_app();
  std::vector<host::EmittedEvent> seen;
  std::vector<Json> only_named;
  h->listen_any([&](const host::EmittedEvent& e) { seen.push_back(e); });
  h->listen("review-text", [&](const Json& p) { only_named.push_back(p); });

  // Text from outside stays text: quotes, script tags and line separators arrive unchanged.
  const Json hostile = "\"); alert(1); //</script><img src=x onerror=alert(2)>\u2028";
  ASSERT_TRUE(h->emit("state-changed", "recording"));
  ASSERT_TRUE(h->emit("toast-shown", Json{{"title", hostile}}));
  ASSERT_TRUE(h->emit_to("toast", "review-text", hostile));
  host::headless::pump();

  auto main_events = h.probe->window("main")->events;
  ASSERT_EQ(main_events.size(), 2u);
  EXPECT_EQ(main_events[0].event, "state-changed");
  EXPECT_EQ(main_events[0].payload, "recording");
  EXPECT_EQ(main_events[1].payload["title"], hostile);
  auto toast_events = h.probe->window("toast")->events;
  ASSERT_EQ(toast_events.size(), 3u);
  EXPECT_EQ(toast_events[2].event, "review-text");
  EXPECT_EQ(toast_events[2].payload, hostile);

  ASSERT_EQ(seen.size(), 3u);
  EXPECT_FALSE(seen[0].target.has_value());
  EXPECT_EQ(seen[2].target, "toast");
  EXPECT_EQ(only_named, std::vector<Json>{hostile});

  EXPECT_FALSE(h->emit("bad", Json(std::string("\xc3"))));  // cannot be written: nothing is sent
  EXPECT_FALSE(h->emit_to("nowhere", "x", 1));
}

TEST(Bridge, OrderedRecordsKeepTheirKeyOrderOnTheWire) {
  auto h = bridge_app();
  const std::string wire = R"({"z":1,"a":{"y":true,"b":null}})";
  EXPECT_EQ(h.probe->invoke("main", "ordered").wait_text(), R"({"ok":true,"value":)" + wire + "}");
  auto unwritable = answer_of(h.probe->invoke("main", "unwritable_ordered"));
  EXPECT_EQ(unwritable["ok"], false);
  EXPECT_NE(unwritable["error"].get<std::string>().find("UTF-8"), std::string::npos) << unwritable;

  std::vector<host::EmittedEvent> seen;
  h->listen_any([&](const host::EmittedEvent& e) { seen.push_back(e); });
  const host::OrderedJson record = {{"z", 1}, {"a", {{"y", true}, {"b", nullptr}}}};
  ASSERT_TRUE(h->emit("record", record));
  ASSERT_TRUE(h->emit_to("toast", "record", record));
  host::headless::pump();

  auto main_events = h.probe->window("main")->events;
  ASSERT_EQ(main_events.size(), 1u);
  EXPECT_EQ(main_events[0].text, wire);
  auto toast_events = h.probe->window("toast")->events;
  ASSERT_EQ(toast_events.size(), 2u);
  EXPECT_EQ(toast_events[1].text, wire);
  // Native listeners see the same value, addressed the same way.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].payload, Json::parse(wire));
  EXPECT_FALSE(seen[0].target.has_value());
  EXPECT_EQ(seen[1].target, "toast");

  EXPECT_FALSE(h->emit("bad", host::OrderedJson{{"t", std::string("\xc3")}}));
  EXPECT_FALSE(h->emit_to("nowhere", "x", record));
  host::headless::pump();
  EXPECT_EQ(seen.size(), 2u) << "nothing is sent for a refused event";
  EXPECT_EQ(h.probe->window("main")->events.size(), 1u);
}

TEST(Bridge, EventsWaitForAPageThatIsStillLoading) {
  auto h = bridge_app();
  h.probe->set_page("main", "sayo-app://localhost/index.html", false);
  ASSERT_TRUE(h->emit("first", 1));
  ASSERT_TRUE(h->emit("second", 2));
  host::headless::pump();
  EXPECT_TRUE(h.probe->window("main")->events.empty());

  h.probe->set_page("main", "sayo-app://localhost/index.html", true);
  host::headless::pump();
  auto events = h.probe->window("main")->events;
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, "first");
  EXPECT_EQ(events[1].event, "second");
}

TEST(Bridge, EmitFromAWorkerThreadIsDeliveredOnTheMainLoop) {
  auto h = bridge_app();
  std::thread worker([&] { ASSERT_TRUE(h->emit("from-worker", 42)); });
  worker.join();
  ASSERT_TRUE(pump_until([&] { return !h.probe->window("main")->events.empty(); }));
  EXPECT_EQ(h.probe->window("main")->events[0].payload, 42);
}

TEST(Bridge, ChannelReferencesAreReadStrictly) {
  auto h = bridge_app();
  struct Case {
    Json value;
    bool valid;
    std::uint32_t id;
  };
  const Case cases[] = {
      {"__CHANNEL__:7", true, 7},    {"__CHANNEL__:4294967295", true, 4294967295u},
      {"__CHANNEL__:", false, 0},    {"__CHANNEL__:-1", false, 0},
      {"__CHANNEL__:7x", false, 0},  {"CHANNEL:7", false, 0},
      {7, false, 0},                 {nullptr, false, 0},
      {"__CHANNEL__:4294967296", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    auto channel = host::Channel::from_arg(*h.app, "main", c.value);
    EXPECT_EQ(channel.has_value(), c.valid);
    if (channel) {
      EXPECT_EQ(channel->id(), c.id);
    }
  }
}

TEST(Bridge, ChannelEndsWhenThePageForgetsItsId) {
  auto h = bridge_app();
  auto channel = host::Channel::from_arg(*h.app, "main", "__CHANNEL__:3");
  ASSERT_TRUE(channel);
  h.probe->page_knows_channel("main", 3, true);

  // Values cross from a worker, in order.
  std::thread([&] {
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(channel->send(i * 0.5));
  }).join();
  ASSERT_TRUE(pump_until([&] { return h.probe->window("main")->channel_values.size() == 3; }));
  auto values = h.probe->window("main")->channel_values;
  EXPECT_EQ(values[2], (std::pair<std::uint32_t, Json>{3, 1.0}));

  h.probe->page_knows_channel("main", 3, false);
  EXPECT_TRUE(channel->send(9));  // the page has not answered yet
  host::headless::pump();
  EXPECT_FALSE(channel->send(10));  // it said no: the forwarder ends here
  EXPECT_EQ(h.probe->window("main")->channel_values.size(), 3u);
}

TEST(Bridge, ChannelEndsWhenItsWindowIsGone) {
  auto h = bridge_app();
  auto channel = host::Channel::from_arg(*h.app, "toast", "__CHANNEL__:1");
  ASSERT_TRUE(channel);
  ASSERT_TRUE(h->window("toast")->destroy());
  host::headless::pump();
  EXPECT_TRUE(channel->send(1));
  host::headless::pump();
  EXPECT_FALSE(channel->send(2));
}

TEST(Bridge, WaitingForTheMainThreadStopsWhenTheLoopHasEnded) {
  auto h = bridge_app();
  std::optional<std::expected<int, std::string>> got;
  std::atomic<bool> done = false;
  std::thread worker([&] {
    got = host::run_on_main_wait([] { return 5; });
    done = true;
  });
  ASSERT_TRUE(pump_until([&] { return done.load(); }));
  worker.join();
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ(**got, 5);

  host::detail::set_main_loop_ended(true);
  std::optional<std::expected<int, std::string>> late;
  std::thread([&] { late = host::run_on_main_wait([] { return 6; }); }).join();
  host::detail::set_main_loop_ended(false);
  ASSERT_TRUE(late && !late->has_value());
  EXPECT_EQ(late->error(), "the application has quit");
}

}  // namespace
}  // namespace sayo::test
