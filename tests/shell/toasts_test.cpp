// Toasts through the command registry: defaults, ids, the latest toast, the window's
// attributes and placement, and the project notice.
#include "commands/toasts.hpp"
#include "log/log.hpp"
#include "project/records.hpp"
#include "shell/support.hpp"

namespace sayo::test {
namespace {

using host::Json;

// Builds the payload a toast is expected to have both in the stored state and in the event.
// Replies and events spell the length `duration_ms`, while the command's argument is `durationMs`,
// so this helper cannot be used for the arguments.
Json toast(std::uint64_t id, std::string level, std::string title, std::string body, std::uint32_t ms) {
  return Json{{"id", id}, {"level", level}, {"title", title}, {"body", body}, {"duration_ms", ms}};
}

TEST(Toasts, LevelDefaultsIdsAndTheLatestToast) {
  TempDir dir;
  auto h = shell_app();
  auto state = app_data(*h.app, dir.path());
  // Declared after the app on purpose: locals go in reverse order, and the log's destructor still
  // calls `unlisten` on the app.
  EventLog events(*h.app);

  // The latest toast belongs to this app's own shared state, so it starts as null even if earlier
  // tests in the process have shown toasts.
  EXPECT_EQ(answer_of(h.probe->invoke("main", "get_latest_toast")), ok(nullptr));

  struct Case {
    Json args;
    Json stored;
  };
  // Ids count on from the process's earlier toasts, one per toast.
  ASSERT_EQ(answer_of(h.probe->invoke("main", "show_toast", {{"level", "info"}, {"title", "t"}, {"body", "b"}})),
            ok(nullptr));
  // The counter's value depends on which tests ran before, so one toast is spent to learn it. If
  // that toast got id 7, `first` is 8 and the five rows below expect 8 to 12.
  const auto first = events.payloads("toast-shown").back()["id"].get<std::uint64_t>() + 1;
  // A missing or null `durationMs` takes the level's default: 6000 for error, 3500 for success,
  // 4000 for info. An explicit 0 is a value of its own and must not fall back to the default.
  // 4294967295 is the largest 32-bit value and must come through whole. The last row also gives
  // the level as an object with one key and a null value, which must read the same as the plain
  // string.
  const Case cases[] = {
      {{{"level", "error"}, {"title", "t"}, {"body", "b"}}, toast(first, "error", "t", "b", 6000)},
      {{{"level", "success"}, {"title", "t"}, {"body", "b"}, {"durationMs", nullptr}},
       toast(first + 1, "success", "t", "b", 3500)},
      {{{"level", "info"}, {"title", "Ünï"}, {"body", ""}}, toast(first + 2, "info", "Ünï", "", 4000)},
      {{{"level", "info"}, {"title", "t"}, {"body", "b"}, {"durationMs", 0}}, toast(first + 3, "info", "t", "b", 0)},
      {{{"level", {{"error", nullptr}}}, {"title", "t"}, {"body", "b"}, {"durationMs", 4294967295u}},
       toast(first + 4, "error", "t", "b", 4294967295u)},
  };
  // The rows must run in this order, each exactly once, because the expected ids are fixed as
  // `first` plus the row's index.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(answer_of(h.probe->invoke("main", "show_toast", c.args)), ok(nullptr));
    EXPECT_EQ(answer_of(h.probe->invoke("main", "get_latest_toast")), ok(c.stored));
    EXPECT_EQ(events.payloads("toast-shown").back(), c.stored);
  }
  // Reading does not clear it.
  EXPECT_EQ(answer_of(h.probe->invoke("main", "get_latest_toast")), ok(cases[4].stored));
  // One toast to learn the counter plus five rows; the `get_latest_toast` calls in between must
  // emit nothing.
  EXPECT_EQ(events.count("toast-shown"), 6u);
}

TEST(Toasts, PayloadKeepsItsKeyOrderOnTheWire) {
  TempDir dir;
  auto h = shell_app();
  auto state = app_data(*h.app, dir.path());
  ASSERT_EQ(answer_of(h.probe->invoke("main", "show_toast", {{"level", "success"}, {"title", "t"}, {"body", "b"}})),
            ok(nullptr));
  // The raw text is taken instead of the parsed answer, because comparing parsed objects would not
  // show a change in key order.
  auto latest = answer_value_text(h.probe->invoke("main", "get_latest_toast"));
  EXPECT_EQ(keys_in_order(latest), (std::vector<std::string>{"id", "level", "title", "body", "duration_ms"}));
  // Comparing whole one-element lists checks two things for each window: the event arrived exactly
  // once, and its text matches the command's answer byte for byte.
  EXPECT_EQ(event_texts(h, "toast", "toast-shown"), std::vector<std::string>{latest});
  EXPECT_EQ(event_texts(h, "main", "toast-shown"), std::vector<std::string>{latest});
}

TEST(Toasts, ArgumentsThatCannotBeReadTakeNoIdAndStoreNothing) {
  TempDir dir;
  auto h = shell_app();
  auto state = app_data(*h.app, dir.path());
  EventLog events(*h.app);

  // One rule is broken per row: an unknown level, wrong letter case, a negative length, a
  // fraction, a length one past the 32-bit maximum, and a missing title.
  const Json refused[] = {
      {{"level", "warning"}, {"title", "t"}, {"body", "b"}},
      {{"level", "Info"}, {"title", "t"}, {"body", "b"}},
      {{"level", "info"}, {"title", "t"}, {"body", "b"}, {"durationMs", -1}},
      {{"level", "info"}, {"title", "t"}, {"body", "b"}, {"durationMs", 1.5}},
      {{"level", "info"}, {"title", "t"}, {"body", "b"}, {"durationMs", 4294967296ull}},
      {{"level", "info"}, {"body", "b"}},
  };
  for (const auto& args : refused) {
    SCOPED_TRACE(args.dump());
    auto answer = answer_of(h.probe->invoke("main", "show_toast", args));
    EXPECT_EQ(answer["ok"], false);
  }
  EXPECT_EQ(answer_of(h.probe->invoke("main", "show_toast", {{"level", "warning"}, {"title", "t"}, {"body", "b"}})),
            err("invalid args `level` for command `show_toast`: unknown variant `warning`, expected one of `info`, "
                "`success`, `error`"));
  // A refused call must stop before any side effect: nothing stored, and no toast window built.
  EXPECT_EQ(answer_of(h.probe->invoke("main", "get_latest_toast")), ok(nullptr));
  EXPECT_FALSE(h.probe->window("toast"));
  // The refused calls took no id: two toasts shown around more of them have consecutive ids.
  const Json fine = {{"level", "info"}, {"title", "t"}, {"body", "b"}};
  ASSERT_EQ(answer_of(h.probe->invoke("main", "show_toast", fine)), ok(nullptr));
  for (const auto& args : refused) EXPECT_EQ(answer_of(h.probe->invoke("main", "show_toast", args))["ok"], false);
  ASSERT_EQ(answer_of(h.probe->invoke("main", "show_toast", fine)), ok(nullptr));
  auto shown = events.payloads("toast-shown");
  ASSERT_EQ(shown.size(), 2u);
  // Six refused calls lie between the two toasts, so if each had used up an id the difference
  // would be 7 instead of 1.
  EXPECT_EQ(shown[1]["id"].get<std::uint64_t>(), shown[0]["id"].get<std::uint64_t>() + 1);
}

TEST(Toasts, WindowIsMadeOnceTopRightOfThePrimaryMonitorAndNeverFocused) {
  struct Case {
    std::optional<host::Monitor> monitor;
    double x;
    double y;
  };
  // Monitors are given in physical pixels and the expected position in logical ones, with a 24
  // margin. For the first row 2880 / 2 = 1440, less the width 380 and the margin 24, gives 1036.
  // In the third row the origin is scaled too: 2880 / 2 = 1440 and 400 / 2 = 200 are added.
  const Case cases[] = {
      {host::Monitor{0, 0, 2880, 1800, 2}, 1036, 24},
      {host::Monitor{0, 0, 1920, 1080, 1}, 1516, 24},
      // A primary monitor right of and below another: its origin counts.
      {host::Monitor{2880, 400, 2880, 1800, 2}, 1440 + 1036, 200 + 24},
      {host::Monitor{-1920, 0, 1920, 1080, 1}, -1920 + 1516, 24},
  };
  // Each row needs a fresh app, since placement happens only when the toast window is first made.
  for (const auto& c : cases) {
    TempDir dir;
    auto h = shell_app();
    auto state = app_data(*h.app, dir.path());
    h.probe->set_monitor(c.monitor);
    const Json args = {{"level", "info"}, {"title", "t"}, {"body", "b"}};
    ASSERT_EQ(answer_of(h.probe->invoke("main", "show_toast", args)), ok(nullptr));
    auto record = h.probe->window("toast");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->config.url, "index.html");
    EXPECT_FALSE(record->config.decorations);
    EXPECT_FALSE(record->config.resizable);
    EXPECT_TRUE(record->config.always_on_top);
    EXPECT_FALSE(record->config.accept_focus);
    EXPECT_FALSE(record->config.focus);
    EXPECT_EQ(record->x, c.x);
    EXPECT_EQ(record->y, c.y);
    EXPECT_EQ(record->width, 380);
    EXPECT_EQ(record->height, 96);
    EXPECT_TRUE(record->visible);
    // The order matters: placing and sizing come before `show`, so the window does not appear
    // somewhere else first.
    EXPECT_EQ(record->calls, (std::vector<std::string>{"set_position", "set_size", "show"}));

    // Reused where it is: shown again, not moved, not focused.
    h.probe->set_monitor(host::Monitor{0, 0, 800, 600, 1});
    ASSERT_EQ(answer_of(h.probe->invoke("main", "show_toast", args)), ok(nullptr));
    record = h.probe->window("toast");
    EXPECT_EQ(record->calls, (std::vector<std::string>{"set_position", "set_size", "show", "show"}));
    // Placing it again on the 800-wide monitor would have given 800 - 380 - 24 = 396, which
    // matches no row, so an unchanged x proves the window stayed put.
    EXPECT_EQ(record->x, c.x);
    EXPECT_FALSE(record->focused);
  }
}

TEST(Toasts, WithoutAPrimaryMonitorTheWindowKeepsItsBuiltSize) {
  TempDir dir;
  auto h = shell_app();
  auto state = app_data(*h.app, dir.path());
  h.probe->set_monitor(std::nullopt);
  ASSERT_EQ(answer_of(h.probe->invoke("main", "show_toast", {{"level", "info"}, {"title", "t"}, {"body", "b"}})),
            ok(nullptr));
  auto record = h.probe->window("toast");
  ASSERT_TRUE(record);
  // With no monitor to measure against, placement is skipped entirely, yet the toast must still be
  // shown.
  EXPECT_EQ(record->calls, std::vector<std::string>{"show"});
  EXPECT_EQ(record->width, 380);
  EXPECT_EQ(record->height, 96);
}

TEST(Toasts, ProjectNoticeNamesTheFolderAndCount) {
  struct Case {
    std::string root;
    std::size_t terms;
    std::string title;
  };
  // The name is the last part of the path. A trailing slash is ignored, and the root, which has no
  // last part, is shown as "/". The folder name may hold bytes that are not UTF-8: the stray 0xff
  // becomes U+FFFD (ef bf bd), while the valid "é" before it is kept. The wording stays plural
  // even for 1.
  const Case cases[] = {
      {"/home/ada/code/shop", 12, "Using 12 terms from shop"},
      {"/home/ada/code/shop/", 1, "Using 1 terms from shop"},
      {"/", 0, "Using 0 terms from /"},
      {"/srv/caf\xc3\xa9-\xff", 3, "Using 3 terms from caf\xc3\xa9-\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    project::ProjectTerms terms;
    terms.root = c.root;
    // Only the number of terms reaches the title, so default-made entries are enough.
    terms.terms.resize(c.terms);
    auto notice = commands::project_notice(terms, 9);
    EXPECT_EQ(notice, (commands::ToastPayload{
                          9, commands::ToastLevel::info, c.title,
                          "Sayo read names from this project to spell them correctly. Review them on the Terms page.",
                          7000}));
  }
}

TEST(Toasts, ProjectNoticeStoresShowsThenAnnouncesAndSharesTheIds) {
  TempDir dir;
  auto h = shell_app();
  auto state = app_data(*h.app, dir.path());
  EventLog events(*h.app);
  ASSERT_EQ(answer_of(h.probe->invoke("main", "show_toast", {{"level", "info"}, {"title", "t"}, {"body", "b"}})),
            ok(nullptr));
  const auto before = events.payloads("toast-shown").front()["id"].get<std::uint64_t>();
  // Drops the first toast's event, so that the list of names below holds only what the notice
  // emitted.
  events.clear();

  project::ProjectTerms terms;
  terms.root = "/code/shop";
  terms.terms.resize(2);
  commands::show_project_notice(*h.app, terms);
  // Waits for the later of the two events, so both are in the log when their order is checked.
  ASSERT_TRUE(host::headless::pump_until([&] { return events.count("project-terms-changed") == 1; }));
  EXPECT_EQ(events.names(), (std::vector<std::string>{"toast-shown", "project-terms-changed"}));
  auto shown = events.payloads("toast-shown").front();
  EXPECT_EQ(shown["id"], before + 1) << "one counter for both sources";
  EXPECT_EQ(shown["title"], "Using 2 terms from shop");
  EXPECT_EQ(shown["duration_ms"], 7000);
  // The event carries no data; it only signals that the terms changed.
  EXPECT_EQ(events.payloads("project-terms-changed").front(), nullptr);
  EXPECT_EQ(answer_of(h.probe->invoke("main", "get_latest_toast")), ok(shown));
  // One `show` from the command and one from the notice, both on the same reused window.
  EXPECT_EQ(count_of(calls_of(h, "toast"), "show"), 2u);
}

}  // namespace
}  // namespace sayo::test
