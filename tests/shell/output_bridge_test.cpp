// The output bridge, one output kind at a time: what it emits and in which order, what it does
// to the tray, the popover, the clipboard, the latest transcript and the review window, and
// that no failure stops it.
#include "commands/output_bridge.hpp"
#include "commands/popover.hpp"
#include "log/log.hpp"
#include "runtime/task.hpp"
#include "shell/support.hpp"

#include <atomic>
#include <condition_variable>
#include <thread>

namespace sayo::test {
namespace {

using host::Json;
using state::AppState;

// Members initialise in this order: the state needs the app and the folder, and the event log
// needs the app. Destruction runs backwards, so the folder and the app go after what was built on
// them.
struct Bridge {
  TempDir dir;
  ShellApp h = shell_app();
  SharedState state = app_data(*h.app, dir.path());
  EventLog events{*h.app};
  std::shared_ptr<tray::TrayIcon> icon;

  // Not part of the setup, so that a test can run the bridge with no tray or add one midway. The
  // icon starts with the plain mark and no tooltip; the shared pointer is kept to read back what
  // the bridge set on it.
  void add_tray() {
    icon = std::make_shared<tray::TrayIcon>(std::string(tray::kTrayId), image(tray::Mark::plain), tray::sayo_menu(),
                                            nullptr, nullptr);
    tray::add(*h.app, icon);
  }
  static tray::Image image(tray::Mark mark) { return tray::decode_png(tray::mark_png(mark)).value(); }
  // Runs the handler directly on the calling thread, without the channel or forward_state_outputs,
  // so a test can check the effects as soon as it returns.
  void handle(state::StateOutput output) { commands::handle_state_output(*h.app, output); }
  // False both for a window that was never made and for one that is hidden; a test that must tell
  // them apart asks the probe for the record.
  bool visible(std::string_view label) const {
    auto record = h.probe->window(label);
    return record && record->visible;
  }
};

state::StateOutput transition(AppState s) { return state::output::Transition{s}; }

// The character count is taken from the text, so it also fits an empty one. The fields not set
// here keep their defaults and still appear as keys in the emitted event.
state::StateOutput done(std::string text) {
  state::output::TranscriptionDone d;
  d.text = std::move(text);
  d.chars = state::count_chars(d.text);
  d.seconds = 7;
  d.tier = "pro";
  d.session_id = "5e7c0a1e-0000-4000-8000-000000000000";
  return d;
}

TEST(OutputBridge, TransitionsEmitThenSetTrayPopoverAndReview) {
  struct Case {
    AppState state;
    tray::Mark mark;
    std::string tooltip;
    bool popover_shown;
    bool review_hidden;
  };
  // Armed and recording look the same from outside: same mark, same tooltip, and they alone hide
  // the review window. The popover is up from armed through injecting; idle, paused and error take
  // it down.
  const Case cases[] = {
      {AppState::idle, tray::Mark::plain, "Sayo \u2014 idle", false, false},
      {AppState::armed, tray::Mark::recording, "Sayo \u2014 recording", true, true},
      {AppState::recording, tray::Mark::recording, "Sayo \u2014 recording", true, true},
      {AppState::encoding, tray::Mark::busy, "Sayo \u2014 encoding", true, false},
      {AppState::uploading, tray::Mark::busy, "Sayo \u2014 transcribing", true, false},
      {AppState::injecting, tray::Mark::busy, "Sayo \u2014 typing", true, false},
      {AppState::paused, tray::Mark::plain, "Sayo \u2014 paused", false, false},
      {AppState::error, tray::Mark::error, "Sayo \u2014 error", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(state::json_name(c.state)));
    // A fresh bridge for each state, so nothing carries over. The icon starts plain, so for idle
    // and paused it is the tooltip that shows the tray was set.
    Bridge b;
    b.add_tray();
    // A popover and a review window that are on screen before the transition.
    ASSERT_TRUE(commands::show_popover_window(*b.h.app));
    // Both windows start on screen, so one found hidden below was hidden by the transition itself.
    ASSERT_TRUE(commands::open_review_window(*b.h.app, "earlier"));
    b.events.clear();

    b.handle(transition(c.state));
    EXPECT_EQ(b.events.names(), (std::vector<std::string>{"state-output", "state-changed"}));
    EXPECT_EQ(b.events.payloads("state-output").front(),
              (Json{{"event", "transition"}, {"state", state::json_name(c.state)}}));
    EXPECT_EQ(b.events.payloads("state-changed").front(), Json(state::json_name(c.state)));
    EXPECT_EQ(b.icon->icon(), Bridge::image(c.mark));
    EXPECT_EQ(b.icon->tooltip(), c.tooltip);
    EXPECT_EQ(b.visible("waveform"), c.popover_shown);
    EXPECT_EQ(b.visible("review"), !c.review_hidden);
  }
}

TEST(OutputBridge, WithoutTheTrayTransitionsStillDriveTheWindows) {
  Bridge b;
  b.handle(transition(AppState::armed));
  EXPECT_EQ(b.events.names(), (std::vector<std::string>{"state-output", "state-changed"}));
  EXPECT_TRUE(b.visible("waveform"));
  // A tray made afterwards follows the next transitions.
  b.add_tray();
  // The error transition, unlike an error output, sets the tray mark and hides the popover that
  // armed had shown.
  b.handle(transition(AppState::error));
  EXPECT_EQ(b.icon->icon(), Bridge::image(tray::Mark::error));
  EXPECT_EQ(b.icon->tooltip(), "Sayo \u2014 error");
  EXPECT_FALSE(b.visible("waveform"));
}

TEST(OutputBridge, TranscriptionCopiesStoresOpensReviewThenAnnounces) {
  // An empty transcript takes the same path as any other: it is copied, stored and shown, not
  // skipped.
  for (std::string text : {"Hello Sayo.", ""}) {
    SCOPED_TRACE(text);
    Bridge b;
    b.add_tray();
    b.h.probe->set_monitor(host::Monitor{0, 0, 2880, 1800, 2});
    // What had happened when each event went out.
    struct Seen {
      std::string event;
      std::size_t clipboard;
      std::optional<std::string> latest;
      std::size_t review_shows;
    };
    std::vector<Seen> seen;
    // The listener samples the clipboard, the stored transcript and the review window's show calls
    // at the moment of each event, so the checks below test the order of the steps and not just
    // their final result.
    b.events.on_event([&](const host::EmittedEvent& e) {
      seen.push_back({e.event, b.h.probe->clipboard().size(), b.state.data->latest_transcript->get(),
                      count_of(calls_of(b.h, "review"), "show")});
    });

    auto output = done(text);
    b.handle(output);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].event, "state-output");
    EXPECT_EQ(seen[0].clipboard, 0u);
    // By now the text is on the clipboard and stored as the latest transcript, so a page that asks
    // for it on this event gets the new one.
    EXPECT_EQ(seen[1].event, "review-text");
    EXPECT_EQ(seen[1].clipboard, 1u);
    EXPECT_EQ(seen[1].latest, text);
    EXPECT_EQ(seen[1].review_shows, 0u) << "the text goes out before the window is shown";
    EXPECT_EQ(seen[2].event, "transcription-done");
    EXPECT_EQ(seen[2].review_shows, 1u);

    EXPECT_EQ(b.events.payloads("review-text").front(), Json(text));
    EXPECT_EQ(b.events.payloads("transcription-done").front(), Json(state::to_json(output)));
    EXPECT_EQ(b.events.payloads("state-output").front(), Json(state::to_json(output)));
    const std::vector<std::string> done_keys = {"event",         "text",          "chars",
                                                "seconds",       "tier",          "remaining_free_seconds",
                                                "balance_cents", "session_id",    "injector"};
    for (const char* name : {"state-output", "transcription-done"}) {
      auto texts = event_texts(b.h, "main", name);
      ASSERT_EQ(texts.size(), 1u) << name;
      EXPECT_EQ(keys_in_order(texts[0]), done_keys) << name;
    }
    EXPECT_EQ(b.h.probe->clipboard(), std::vector<std::string>{text});
    EXPECT_EQ(answer_of(b.h.probe->invoke("main", "get_latest_transcript")), ok(text));
    // The tray and the popover are the transitions' business.
    EXPECT_EQ(b.icon->tooltip(), std::nullopt);
    EXPECT_FALSE(b.h.probe->window("waveform"));

    auto review = b.h.probe->window("review");
    ASSERT_TRUE(review);
    EXPECT_EQ(review->config.title, "Sayo \u2014 review transcript");
    EXPECT_TRUE(review->config.resizable);
    EXPECT_TRUE(review->config.decorations);
    EXPECT_FALSE(review->config.always_on_top);
    EXPECT_FALSE(review->config.focus);
    EXPECT_EQ(review->config.min_size, (std::array<double, 2>{420, 240}));
    // Centred in logical pixels: 2880x1800 at scale 2 is 1440x900, so x is (1440 - 560) / 2 = 440
    // and y is (900 - 360) / 2 = 270.
    EXPECT_EQ(review->x, 440);
    EXPECT_EQ(review->y, 270);
    EXPECT_EQ(review->width, 560);
    EXPECT_EQ(review->height, 360);
    EXPECT_TRUE(review->visible);
  }
}

TEST(OutputBridge, SecondTranscriptionReusesTheReviewWindowWhereItIs) {
  Bridge b;
  b.handle(done("first"));
  // Changed after the window was placed: centring again on this screen would give x = (800 - 560)
  // / 2 = 120 instead of the 680 checked below.
  b.h.probe->set_monitor(host::Monitor{0, 0, 800, 600, 1});
  b.handle(transition(AppState::armed));
  EXPECT_FALSE(b.visible("review"));
  b.handle(done("second"));
  auto review = b.h.probe->window("review");
  EXPECT_TRUE(review->visible);
  EXPECT_EQ(review->x, 680);
  // One placement for two showings: the window is positioned when it is made and not when it is
  // reused.
  EXPECT_EQ(count_of(review->calls, "set_position"), 1u);
  EXPECT_EQ(b.events.payloads("review-text"), (std::vector<Json>{"first", "second"}));
}

TEST(OutputBridge, ClipboardFailureIsLoggedAndTheRestFollows) {
  log::CaptureLogs logs;
  Bridge b;
  b.h.probe->fail_clipboard(true);
  b.handle(done("kept"));
  EXPECT_TRUE(logs.contains("WARN sayo_desktop_lib::commands: clipboard write failed err="));
  EXPECT_EQ(b.state.data->latest_transcript->get(), "kept");
  EXPECT_TRUE(b.visible("review"));
  EXPECT_EQ(b.events.names(), (std::vector<std::string>{"state-output", "review-text", "transcription-done"}));
}

// A Wayland session's clipboard answers from its own thread; one that is slow to answer (a
// stalled compositor) holds up neither the main loop nor the review window, and its late
// failure is still logged.
TEST(OutputBridge, AClipboardThatDoesNotAnswerHoldsUpNothing) {
  log::CaptureLogs logs;
  Bridge b;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<host::App::ClipboardDone> waiting;
  std::vector<std::string> written;
  // Keeps the callback and returns, like a clipboard that has taken the request but not yet
  // answered. The mutex guards what is shared with the late thread.
  b.h.app->set_clipboard_writer([&](std::string text, host::App::ClipboardDone done) {
    std::lock_guard lock(mutex);
    written.push_back(std::move(text));
    waiting.push_back(std::move(done));
    changed.notify_all();
  });
  // A compositor that answers half a minute later, should the bridge wait for it.
  std::atomic<bool> answered_late{false};
  bool handled = false;
  // A way out for a bridge that blocks on the clipboard: after 30 seconds this thread answers the
  // waiting callbacks, so the test fails on answered_late instead of hanging. In the normal run it
  // wakes once handled is set and leaves without answering.
  std::thread late([&] {
    std::unique_lock lock(mutex);
    if (changed.wait_for(lock, 30s, [&] { return handled; })) return;
    answered_late = true;
    for (auto& done : std::exchange(waiting, {})) done(std::unexpected(std::string("no answer")));
  });
  b.handle(done("kept"));
  // Up to the join, checks must be EXPECT: a failing ASSERT would return from the test with the
  // thread still joinable, and its destructor would end the program.
  EXPECT_FALSE(answered_late) << "the bridge waited for the clipboard";
  EXPECT_EQ(b.state.data->latest_transcript->get(), "kept");
  EXPECT_TRUE(b.visible("review"));
  EXPECT_EQ(b.events.names(), (std::vector<std::string>{"state-output", "review-text", "transcription-done"}));
  std::vector<host::App::ClipboardDone> dones;
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(written, std::vector<std::string>{"kept"});
    dones = std::exchange(waiting, {});
    handled = true;
    changed.notify_all();
  }
  late.join();
  EXPECT_FALSE(logs.contains("clipboard write failed"));
  // Answered only now, with the bridge finished, the lock released and the thread joined; the
  // failure is logged during the call itself.
  for (auto& done : dones) done(std::unexpected(std::string("the compositor did not take the clipboard's new content in time")));
  EXPECT_TRUE(logs.contains("WARN sayo_desktop_lib::commands: clipboard write failed err="));
}

TEST(OutputBridge, ErrorOutputOnlyEmits) {
  Bridge b;
  b.add_tray();
  auto output = state::StateOutput(state::output::Error{state::ErrorKind::quota, "member_limit_reached",
                                                        "You've hit your plan limit.", "https://sayo.app/team"});
  b.handle(output);
  EXPECT_EQ(b.events.names(), (std::vector<std::string>{"state-output", "error"}));
  EXPECT_EQ(b.events.payloads("error").front(), Json(state::to_json(output)));
  // The pages get the keys in the record's order.
  const std::string wire = R"({"event":"error","kind":"quota","reason":"member_limit_reached",)"
                           R"("message":"You've hit your plan limit.","actionable_url":"https://sayo.app/team"})";
  EXPECT_EQ(event_texts(b.h, "main", "state-output"), std::vector<std::string>{wire});
  EXPECT_EQ(event_texts(b.h, "main", "error"), std::vector<std::string>{wire});
  EXPECT_EQ(b.icon->icon(), Bridge::image(tray::Mark::plain));
  EXPECT_EQ(b.icon->tooltip(), std::nullopt);
  EXPECT_FALSE(b.h.probe->window("waveform"));
  EXPECT_FALSE(b.h.probe->window("review"));
}

TEST(OutputBridge, TaskHandlesQueuedOutputsInOrderAndEndsWhenTheChannelCloses) {
  Bridge b;
  auto [tx, rx] = rt::unbounded_channel<state::StateOutput>();
  tx.send(transition(AppState::armed));
  tx.send(transition(AppState::recording));
  tx.send(state::error_output(state::ErrorKind::audio, "audio stream error"));
  tx.send(transition(AppState::idle));
  // The receiver is moved into the task and then on into the call, hence mutable. The app is only
  // borrowed, so the task must end before the bridge fixture does.
  auto task = rt::spawn([&app = *b.h.app, rx = std::move(rx)]() mutable {
    commands::forward_state_outputs(app, std::move(rx));
  });
  { auto closed = std::move(tx); }
  // The bridge hands each output to the main thread without waiting for it: it is through all
  // four before the main loop has run any of them, and the loop then runs them in order.
  ASSERT_TRUE(task.join_for(10s));
  EXPECT_EQ(b.events.count("state-output"), 0u);
  ASSERT_TRUE(host::headless::pump_until([&] { return b.events.count("state-output") == 4; }));
  std::vector<Json> changed = b.events.payloads("state-changed");
  // Three states for four outputs, since the error emits no state-changed.
  EXPECT_EQ(changed, (std::vector<Json>{"armed", "recording", "idle"}));
  EXPECT_EQ(b.events.count("state-output"), 4u);
  EXPECT_EQ(b.events.count("error"), 1u);
  // The final idle took down the popover that armed had put up; had idle run first, it would still
  // be showing.
  EXPECT_FALSE(b.visible("waveform"));
}

}  // namespace
}  // namespace sayo::test
