/*
 * Checks a state machine that records, hands the recording to a pipeline and follows the progress
 * it reports, looking at its state, ordered client outputs, log lines and the counters kept by
 * fakes. Part of the tests call handle() directly on the test thread, where the outcome can be
 * read at once. The others run the machine on a thread of its own, send it events through a
 * channel, and wait for outputs or a marker before they look. Time comes from a fake clock that
 * the tests advance, so a recording lasts as long as a test says. Pipeline reports carry an id,
 * which is how late ones are told from current ones.
 */
#include "state/machine.hpp"

#include <algorithm>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "state/fakes.hpp"

namespace sayo::state {
namespace {

using namespace test;

// Drives one machine synchronously from the test thread; the test plays the pipeline.
class Driver {
 public:
  // Builds the machine from engine, so engine must stay declared above machine_: members are
  // constructed in declaration order and destroyed in reverse, which also ends the machine before
  // the engine it came from.
  Driver() : machine_(engine.make_machine()) {}

  void handle(StateEvent e) { machine_.handle(std::move(e)); }
  AppState state() const { return machine_.state(); }

  // Brings a fresh machine into `target` through ordinary events; recordings last 6 s.
  void reach(AppState target) {
    // Later states are reached by recursion through the earlier ones: uploading first runs
    // encoding, which first runs recording. Each level checks its own state and drains its
    // outputs.
    switch (target) {
      case AppState::idle: break;
      case AppState::recording:
        handle(event::ToggleRecording{});
        // 6 s is above the 5 second minimum named in the microphone messages below, so the next
        // toggle leads to encoding. Without the advance the recording would count as a tap and be
        // discarded.
        engine.clock.advance(6s);
        break;
      case AppState::encoding:
        reach(AppState::recording);
        handle(event::ToggleRecording{});
        // Keeps the input the machine handed over. Its id is needed to send progress the machine
        // accepts, and its cancel token shows later whether the machine cancelled this pipeline.
        pipeline = engine.next_pipeline();
        break;
      case AppState::uploading:
      case AppState::injecting:
        reach(AppState::encoding);
        // Injecting is reported straight from encoding here, without uploading in between; the
        // machine accepts that jump.
        handle(event::PipelineProgress{target, pipeline->id});
        break;
      case AppState::paused: handle(event::Pause{}); break;
      default: FAIL() << "unreachable state";
    }
    // A failed ASSERT leaves only this function, not the test that called it, so the caller's own
    // checks still run after a failed setup.
    ASSERT_EQ(state(), target);
    // Throws away the outputs of the setup, so a test's next drain() holds just what its own event
    // caused.
    engine.drain();
  }

  Engine engine;
  // Empty until reach() has passed through encoding. Tests starting from idle, recording or paused
  // therefore have no pipeline here, even when the event under test starts one.
  std::optional<PipelineInput> pipeline;

 private:
  StateMachine machine_;
};

enum class Ev { pressed, released, toggle, cancel, pause, resume, token, progress_uploading, progress_injecting,
                progress_idle, stale_progress };

// Builds the event afresh on each call, because handle() takes its event by value and moves it on.
// The driver is needed for the id of the pipeline it currently plays.
StateEvent make(Ev e, const Driver& d) {
  // Without a pipeline the id falls back to 0, so stale_progress then carries 1000; with a
  // pipeline of id 1 it would carry 1001. Either way it differs from the id the driver holds.
  const std::uint64_t current = d.pipeline ? d.pipeline->id : 0;
  switch (e) {
    case Ev::pressed: return event::Hotkey{HotkeyEdge::pressed};
    case Ev::released: return event::Hotkey{HotkeyEdge::released};
    case Ev::toggle: return event::ToggleRecording{};
    case Ev::cancel: return event::Cancel{};
    case Ev::pause: return event::Pause{};
    case Ev::resume: return event::Resume{};
    case Ev::token: return event::TokenUpdated{"tok"};
    case Ev::progress_uploading: return event::PipelineProgress{AppState::uploading, current};
    case Ev::progress_injecting: return event::PipelineProgress{AppState::injecting, current};
    case Ev::progress_idle: return event::PipelineProgress{AppState::idle, current};
    case Ev::stale_progress: return event::PipelineProgress{AppState::uploading, current + 1000};
  }
  // Each enumerator returns inside the switch, so this line serves only a value outside the enum
  // and gives the function a result on every path.
  return event::Shutdown{};
}

// One line of the table: start in `from`, send `ev`, expect the rest. Outputs must match
// completely and in order, while trace is looked for as a part of a log line. The trailing counts
// have defaults, so a row names them only when something is cancelled, started or signalled.
struct Row {
  AppState from;
  Ev ev;
  AppState to;
  std::vector<std::string> outputs;
  std::string trace;  // the TRACE line's fields, or empty for no line at all
  int recorders_cancelled = 0;
  bool pipeline_cancelled = false;
  int pipelines_started = 0;
  int busy_notices = 0;  // "still transcribing" signs given
};

const std::string kIgnored = "ignoring event in current state";
const std::string kStale = "ignoring progress of a stale pipeline";

TEST(StateMachineTable, EachEventInEachState) {
  using S = AppState;
  const auto T = [](const char* s) { return transition(s); };
  // The trailing values follow the order of Row's fields. "0, false, 1" means no recorder
  // cancelled, no pipeline cancelled and one pipeline started; "0, false, 0, 1" means one busy
  // notice and nothing else. A busy notice is expected for a press or toggle while a pipeline is
  // at work, but not while paused, although both are logged as ignored.
  const std::vector<Row> rows = {
      {S::idle, Ev::pressed, S::recording, {T("armed"), T("recording")}, ""},
      {S::idle, Ev::released, S::idle, {}, ""},
      {S::idle, Ev::toggle, S::recording, {T("armed"), T("recording")}, ""},
      {S::idle, Ev::cancel, S::idle, {}, kIgnored + " state=Idle event=Cancel"},
      {S::idle, Ev::pause, S::paused, {T("paused")}, ""},
      {S::idle, Ev::resume, S::idle, {}, ""},
      {S::idle, Ev::token, S::idle, {}, ""},
      {S::idle, Ev::stale_progress, S::idle, {}, kStale + " state=Idle event=PipelineProgress(Uploading)"},

      {S::recording, Ev::pressed, S::encoding, {T("encoding")}, "", 0, false, 1},
      {S::recording, Ev::released, S::recording, {}, ""},
      {S::recording, Ev::toggle, S::encoding, {T("encoding")}, "", 0, false, 1},
      {S::recording, Ev::cancel, S::idle, {T("idle")}, "", 1},
      {S::recording, Ev::pause, S::paused, {T("paused")}, "", 1},
      {S::recording, Ev::resume, S::recording, {}, ""},
      {S::recording, Ev::token, S::recording, {}, ""},
      {S::recording, Ev::stale_progress, S::recording, {}, kStale + " state=Recording"},

      {S::encoding, Ev::pressed, S::encoding, {}, kIgnored + " state=Encoding event=Hotkey(Pressed)", 0, false, 0, 1},
      {S::encoding, Ev::released, S::encoding, {}, ""},
      {S::encoding, Ev::toggle, S::encoding, {}, kIgnored + " state=Encoding event=ToggleRecording", 0, false, 0, 1},
      {S::encoding, Ev::cancel, S::idle, {T("idle")}, "", 0, true},
      {S::encoding, Ev::pause, S::paused, {T("paused")}, "", 0, true},
      {S::encoding, Ev::resume, S::encoding, {}, ""},
      {S::encoding, Ev::token, S::encoding, {}, ""},
      {S::encoding, Ev::progress_uploading, S::uploading, {T("uploading")}, ""},
      {S::encoding, Ev::progress_idle, S::idle, {T("idle")}, ""},
      {S::encoding, Ev::stale_progress, S::encoding, {}, kStale + " state=Encoding"},

      {S::uploading, Ev::pressed, S::uploading, {}, kIgnored + " state=Uploading event=Hotkey(Pressed)", 0, false, 0, 1},
      {S::uploading, Ev::released, S::uploading, {}, ""},
      {S::uploading, Ev::toggle, S::uploading, {}, kIgnored + " state=Uploading event=ToggleRecording", 0, false, 0, 1},
      {S::uploading, Ev::cancel, S::idle, {T("idle")}, "", 0, true},
      {S::uploading, Ev::pause, S::paused, {T("paused")}, "", 0, true},
      {S::uploading, Ev::resume, S::uploading, {}, ""},
      {S::uploading, Ev::progress_injecting, S::injecting, {T("injecting")}, ""},
      {S::uploading, Ev::progress_idle, S::idle, {T("idle")}, ""},

      {S::injecting, Ev::pressed, S::injecting, {}, kIgnored + " state=Injecting event=Hotkey(Pressed)", 0, false, 0, 1},
      {S::injecting, Ev::released, S::injecting, {}, ""},
      {S::injecting, Ev::toggle, S::injecting, {}, kIgnored + " state=Injecting event=ToggleRecording", 0, false, 0, 1},
      {S::injecting, Ev::cancel, S::injecting, {}, kIgnored + " state=Injecting event=Cancel"},
      {S::injecting, Ev::pause, S::paused, {T("paused")}, "", 0, true},
      {S::injecting, Ev::resume, S::injecting, {}, ""},
      {S::injecting, Ev::progress_idle, S::idle, {T("idle")}, ""},

      {S::paused, Ev::pressed, S::paused, {}, kIgnored + " state=Paused event=Hotkey(Pressed)"},
      {S::paused, Ev::released, S::paused, {}, ""},
      {S::paused, Ev::toggle, S::paused, {}, kIgnored + " state=Paused event=ToggleRecording"},
      {S::paused, Ev::cancel, S::paused, {}, kIgnored + " state=Paused event=Cancel"},
      {S::paused, Ev::pause, S::paused, {}, ""},
      {S::paused, Ev::resume, S::idle, {T("idle")}, ""},
      {S::paused, Ev::token, S::paused, {}, ""},
      {S::paused, Ev::stale_progress, S::paused, {}, kStale + " state=Paused"},
  };

  for (const auto& row : rows) {
    // A fresh engine and machine for each row, so counters start from zero and no row depends on
    // the one before.
    Driver d;
    d.reach(row.from);
    SCOPED_TRACE(std::string(log_name(row.from)) + " + " + log_form(make(row.ev, d)));
    // Capturing starts after reach(), so log lines written by the setup cannot satisfy or spoil
    // the checks on this row's event.
    log::CaptureLogs logs;
    const int cancelled_before = d.engine.capture->cancelled;
    d.handle(make(row.ev, d));

    EXPECT_EQ(d.state(), row.to);
    EXPECT_EQ(d.engine.drain(), row.outputs);
    const auto lines = logs.lines();
    // Either message counts as ignoring. Rows with an empty trace need both to be absent, which
    // separates events that are accepted without effect, such as a release in idle, from those
    // reported as ignored.
    const bool ignored = any_contains(lines, kIgnored) || any_contains(lines, kStale);
    if (row.trace.empty()) {
      EXPECT_FALSE(ignored) << testing::PrintToString(lines);
    } else {
      EXPECT_TRUE(any_contains(lines, row.trace)) << testing::PrintToString(lines);
      EXPECT_TRUE(any_contains(lines, "TRACE"));
    }
    // Compared as a difference from the count taken before the event, so a cancel during setup
    // would not be charged to the row.
    EXPECT_EQ(d.engine.capture->cancelled - cancelled_before, row.recorders_cancelled);
    EXPECT_EQ(d.engine.busy_notices.load(), row.busy_notices);
    if (d.pipeline) {
      EXPECT_EQ(d.pipeline->cancel.is_cancelled(), row.pipeline_cancelled);
    }
    // A pipeline starts as its own task: wait for one that should come.
    int started = 0;
    // Waits up to 5 s for the one expected start; the loop after it then counts further ones
    // already queued, so a second start shows up as 2 instead of 1.
    if (row.pipelines_started > 0 && d.engine.pipelines.second.recv_for(5s)) ++started;
    while (d.engine.pipelines.second.try_recv()) ++started;
    EXPECT_EQ(started, row.pipelines_started);
  }
}

TEST(StateMachine, StateChangesAreLoggedWithFromAndTo) {
  Driver d;
  log::CaptureLogs logs;
  d.handle(event::ToggleRecording{});
  EXPECT_TRUE(logs.contains("state transition from=Idle to=Armed"));
  EXPECT_TRUE(logs.contains("state transition from=Armed to=Recording"));
  // A single toggle passes through Armed within one handle() call, hence two logged transitions
  // and not one from Idle to Recording.
  EXPECT_EQ(logs.count("state transition"), 2u);
}

TEST(StateMachine, PipelineIdleDropsItsTokenWithoutCancellingIt) {
  Driver d;
  d.reach(AppState::uploading);
  // Idle reported by the pipeline itself means it has finished, so the machine lets go of the
  // token. Cancelling it would be wrong here, unlike on a user's Cancel or Pause.
  d.handle(event::PipelineProgress{AppState::idle, d.pipeline->id});
  d.handle(event::Pause{});  // would cancel a token still held
  EXPECT_FALSE(d.pipeline->cancel.is_cancelled());
  // and that pipeline can no longer move the machine
  d.handle(event::Resume{});
  // The id was right a moment ago, but the machine no longer follows that pipeline, so the report
  // is ignored as stale and the state stays idle.
  d.handle(event::PipelineProgress{AppState::injecting, d.pipeline->id});
  EXPECT_EQ(d.state(), AppState::idle);
}

TEST(StateMachine, PressRefreshesTheProjectThenStartsTheChosenDeviceWithLevels) {
  Driver d;
  // Both halves of the channel are bound to names, so both live until the end of the test.
  auto [levels, keep] = rt::broadcast<float>(128);
  // The machine already exists at this point, so the test also depends on these settings being
  // read at the press and not when the machine was built.
  d.engine.deps->levels = levels;
  d.engine.deps->input_device = "USB Mic";
  d.handle(event::Hotkey{HotkeyEdge::pressed});
  EXPECT_EQ(d.engine.project->refreshes, 1);
  // The fake capture notes how many project refreshes had happened when it was started. A 1 here
  // proves the order; the count above alone would also hold if the refresh came after the start.
  EXPECT_EQ(d.engine.capture->refreshes_seen_at_start, 1);
  ASSERT_EQ(d.engine.capture->devices.size(), 1u);
  EXPECT_EQ(d.engine.capture->devices[0], std::optional<std::string>("USB Mic"));
  EXPECT_TRUE(d.engine.capture->had_levels[0]);
}

TEST(StateMachine, FailedMicrophoneStartStaysIdleWithOneAudioError) {
  struct Case {
    StartScript script;
    std::string output;
    std::string log;
  };
  // The second case wraps the error in a context. The client is told just the outer text, "default
  // input config", while the log has the whole chain, "default input config: device busy".
  const Case cases[] = {
      {{audio::Error("no default input device available")},
       R"({"event":"error","kind":"audio","message":"no default input device available","actionable_url":null})",
       "audio start failed err=no default input device available"},
      {{audio::Error("device busy").context("default input config")},
       R"({"event":"error","kind":"audio","message":"default input config","actionable_url":null})",
       "audio start failed err=default input config: device busy"},
  };
  for (const auto& c : cases) {
    Driver d;
    d.engine.set_script(c.script);
    log::CaptureLogs logs;
    d.handle(event::ToggleRecording{});
    EXPECT_EQ(d.state(), AppState::idle);
    // The error must be the sole output: a failed start announces neither armed nor recording, so
    // a client never has to take those back.
    EXPECT_EQ(d.engine.drain(), std::vector<std::string>{c.output});
    EXPECT_TRUE(logs.contains(c.log)) << testing::PrintToString(logs.lines());
    EXPECT_TRUE(logs.contains("ERROR"));
    // The refresh comes before the microphone is started, so it has happened even though the start
    // failed.
    EXPECT_EQ(d.engine.project->refreshes, 1);
  }
}

TEST(StateMachine, CrashedStartJobReportsAudioStartWithTheFailure) {
  Driver d;
  // Makes the start job itself throw instead of returning an error, which takes a different path
  // in the machine: the log speaks of a failed join.
  d.engine.set_script({.crash = true});
  log::CaptureLogs logs;
  d.handle(event::ToggleRecording{});
  EXPECT_EQ(d.state(), AppState::idle);
  const auto out = d.engine.drain();
  // Stops the test here when there is no output, since the lines below index the first one.
  ASSERT_EQ(out.size(), 1u);
  // Only the fixed beginning and the thrown text are matched, separately, so whatever stands
  // between them may vary.
  EXPECT_NE(out[0].find(R"("kind":"audio","message":"audio start: )"), std::string::npos) << out[0];
  EXPECT_NE(out[0].find("device exploded"), std::string::npos) << out[0];
  EXPECT_TRUE(logs.contains("audio start join failed"));
}

TEST(StateMachine, TokenUpdatesReachTheClientAndNeverTheLog) {
  Driver d;
  // Capturing begins before reach(), so the lines of the whole run are searched for the token, not
  // just those of the update.
  log::CaptureLogs logs;
  d.reach(AppState::recording);
  d.handle(event::TokenUpdated{"tok-SECRET-4711"});
  EXPECT_EQ(token_of(d.engine.api), "tok-SECRET-4711");
  d.handle(event::TokenUpdated{std::nullopt});
  EXPECT_EQ(token_of(d.engine.api), std::nullopt);
  EXPECT_EQ(d.state(), AppState::recording);  // the recording goes on
  EXPECT_EQ(d.engine.capture->cancelled, 0);
  // Looks for a piece of the token, so a shortened or partly masked form containing it would be
  // caught too.
  for (const auto& line : logs.lines()) EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
  EXPECT_EQ(log_form(event::TokenUpdated{"tok-SECRET-4711"}), "TokenUpdated");
}

// --- the machine as its own task ---

class Running {
 public:
  // Takes its own sender from the engine, then starts the thread in the body, after the members
  // above thread_ are ready. The machine is moved into the lambda, which must be mutable because
  // run() is called on the moved machine.
  explicit Running(Engine& e) : engine(e), tx(e.events.first) {
    thread_ = std::thread([m = e.make_machine()]() mutable { std::move(m).run(); });
  }
  ~Running() {
    // The Shutdown waits behind events already sent, so those are handled first. It has to come
    // before the join, because it is what ends run(), and the join has to happen because
    // destroying a joinable std::thread terminates the program.
    tx.send(event::Shutdown{});
    thread_.join();
  }
  void send(StateEvent ev) { ASSERT_TRUE(tx.send(std::move(ev))); }
  // Every event sent before has been handled once the token cell sees this marker.
  void settle() {
    // A new number each time, so a marker left by an earlier settle() cannot end this wait too
    // early. A token update suits the purpose because it leaves the state alone and sends no
    // output; it does replace the token held by the api.
    const std::string marker = "marker-" + std::to_string(++markers_);
    send(event::TokenUpdated{marker});
    // Polls for at most 500 times 5 ms, about 2.5 s, and then fails instead of hanging.
    for (int i = 0; i < 500; ++i) {
      if (token_of(engine.api) == marker) return;
      std::this_thread::sleep_for(5ms);
    }
    FAIL() << "machine did not settle";
  }

  Engine& engine;
  rt::Sender<StateEvent> tx;

 private:
  std::thread thread_;
  int markers_ = 0;
};

TEST(StateMachineTask, AnnouncesIdleFirstWithoutALogLineAndStopsOnShutdown) {
  Engine e;
  log::CaptureLogs logs;
  {
    Running r(e);
    // The machine announces its first state when it starts running, though nothing changed; that
    // is why no transition is logged for it.
    EXPECT_EQ(e.next_output(), transition("idle"));
    r.settle();
  }
  // Checked after the inner scope has closed: the destructor has joined the thread by then, so the
  // shutdown line is written and no further output can arrive.
  EXPECT_FALSE(logs.contains("state transition"));
  EXPECT_TRUE(logs.contains("state machine shutting down"));
  EXPECT_TRUE(e.drain().empty());
}

TEST(StateMachineTask, SecondPressWaitsForTheStartThenEndsTheRecordingAsATap) {
  Engine e;
  // The start takes 150 ms, so the release and the second press arrive while it is still going on
  // and must wait in the queue.
  e.set_script({.delay = 150ms});
  log::CaptureLogs logs;
  Running r(e);
  r.send(event::Hotkey{HotkeyEdge::pressed});
  r.send(event::Hotkey{HotkeyEdge::released});
  r.send(event::Hotkey{HotkeyEdge::pressed});
  // The fake clock never moves in this test, so the recording has length zero when the second
  // press ends it. It goes back to idle without passing through encoding.
  for (const char* s : {"idle", "armed", "recording", "idle"}) EXPECT_EQ(e.next_output(), transition(s));
  r.settle();
  EXPECT_TRUE(e.drain().empty());
  EXPECT_TRUE(logs.contains("recording too short (tap), discarding silently"));
  EXPECT_EQ(e.capture->cancelled, 1);
}

// Cancel during a long encode, record again, then the old pipeline finishes encoding and
// reports late: it must neither move the new recording nor drop the new pipeline's token.
TEST(StateMachineTask, StalePipelineCannotMoveTheState) {
  Engine e;
  Running r(e);
  EXPECT_EQ(e.next_output(), transition("idle"));

  r.send(event::ToggleRecording{});
  r.settle();  // the recording has started before the clock moves
  e.clock.advance(6s);
  r.send(event::ToggleRecording{});
  PipelineInput old = e.next_pipeline();  // "encoding" for a long time
  r.send(event::Cancel{});
  // Makes sure the Cancel has been handled before the token is looked at from this thread.
  r.settle();
  EXPECT_TRUE(old.cancel.is_cancelled());

  r.send(event::ToggleRecording{});  // record again
  r.settle();
  for (const char* s : {"armed", "recording", "encoding", "idle", "armed", "recording"}) {
    EXPECT_EQ(e.next_output(), transition(s));
  }

  // The old encode ends; the pipeline reports Uploading, sees its cancellation, reports Idle.
  old.report(AppState::uploading);
  old.report(AppState::idle);
  r.settle();
  EXPECT_TRUE(e.drain().empty()) << "the new recording was moved";
  // The first recording was ended by the toggle and its Cancel hit the pipeline, so no recorder
  // has been cancelled; a count of 1 would mean a late report had cost the new recording.
  EXPECT_EQ(e.capture->cancelled, 0);

  // The new recording ends normally; the old pipeline's late reports cannot touch the new one.
  e.clock.advance(6s);
  r.send(event::ToggleRecording{});
  PipelineInput current = e.next_pipeline();
  EXPECT_EQ(e.next_output(), transition("encoding"));
  // This time the late Idle arrives while the new pipeline is encoding. Obeying it would end the
  // new dictation and release its token, which the Cancel further down would then fail to reach.
  old.report(AppState::idle);
  r.settle();
  EXPECT_TRUE(e.drain().empty());
  EXPECT_FALSE(old.cancel == current.cancel);

  current.report(AppState::uploading);
  EXPECT_EQ(e.next_output(), transition("uploading"));
  r.send(event::Cancel{});
  EXPECT_EQ(e.next_output(), transition("idle"));
  r.settle();
  EXPECT_TRUE(current.cancel.is_cancelled()) << "the new pipeline's token was dropped";
  EXPECT_EQ(e.capture->cancelled, 0);
  // Both recordings were ended by a stop that hands over the audio.
  EXPECT_EQ(e.capture->stopped, 2);
}

TEST(StateMachineTask, CrashedPipelineIsReportedAndReturnsTheMachineToIdle) {
  Engine e;
  log::CaptureLogs logs;
  // Replaced before Running starts the machine's thread, so the change cannot race with its use.
  // This pipeline reports once and then throws.
  e.deps->run_pipeline = [](PipelineInput input) {
    input.report(AppState::uploading);
    throw std::runtime_error("pipeline bug");
  };
  Running r(e);
  r.send(event::ToggleRecording{});
  r.settle();  // the recording has started before the clock moves
  e.clock.advance(6s);
  r.send(event::ToggleRecording{});
  for (const char* s : {"idle", "armed", "recording", "encoding"}) {
    EXPECT_EQ(e.next_output(), transition(s));
  }
  // The error goes straight out while the pipeline's Uploading goes through the machine, so
  // those two may come in either order; both come before the Idle that ends the dictation.
  std::vector<std::string> middle{e.next_output(), e.next_output()};
  std::vector<std::string> expected{transition("uploading"),
                                    serialize(error_output(ErrorKind::client, "transcription failed: pipeline bug"))};
  // Both lists are sorted, so the comparison accepts either order but still requires exactly these
  // two outputs.
  std::sort(middle.begin(), middle.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(middle, expected);
  EXPECT_EQ(e.next_output(), transition("idle"));
  EXPECT_TRUE(logs.contains("ERROR sayo_desktop_lib::state: transcription pipeline failed err=pipeline bug"));
}

// The microphone going away ends the recording at once, with an audio error that says so; what
// was recorded until then is finished like any recording, measured to the moment it went.
TEST(StateMachine, MicrophoneLostEndsTheRecordingAndFinishesWhatWasRecorded) {
  const std::string lost = "The microphone went away (unplugged, or the sound server stopped), so the recording "
                           "ended after ";
  // The length in the message has one decimal and is not rounded up at the half: 3250 ms is shown
  // as 3.2s. Losses at 3250 ms and 200 ms fall under the 5 second minimum and start no pipeline.
  struct Case {
    const char* name;
    std::chrono::milliseconds lost_after;
    bool pressed_first;  // the user's press is handled before the capture's notice
    std::vector<std::string> outputs;
    int pipelines;
  };
  const Case cases[] = {
      {"long enough", 9000ms, false,
       {serialize(error_output(ErrorKind::audio, lost + "9.0s. What was recorded until then is being transcribed.")),
        transition("encoding")},
       1},
      {"pressed before the notice", 9000ms, true,
       {serialize(error_output(ErrorKind::audio, lost + "9.0s. What was recorded until then is being transcribed.")),
        transition("encoding")},
       1},
      {"too short", 3250ms, false,
       {serialize(error_output(ErrorKind::audio, lost + "3.2s, too short to transcribe (the minimum is 5 seconds).")),
        transition("idle")},
       0},
      {"at once", 200ms, false,
       {serialize(error_output(ErrorKind::audio, lost + "0.2s, too short to transcribe (the minimum is 5 seconds).")),
        transition("idle")},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Driver d;
    // The same 9 * 16000 = 144000 samples are handed over in each case. The short cases still end
    // as too short, so the length is judged by the moment of loss and not by the amount of audio.
    d.engine.set_script({.captured = Captured{std::vector<float>(9 * 16000, 0.25f), 16000, 1},
                         .lost_after = c.lost_after});
    d.reach(AppState::recording);
    // With the 6 s from reach() the clock now stands 36 s after the start, yet the messages must
    // say 9.0s, 3.2s or 0.2s.
    d.engine.clock.advance(30s);  // handled long after the microphone went
    if (c.pressed_first) d.handle(event::Hotkey{HotkeyEdge::pressed});
    // After an early press the recording has already ended with its error, so this notice must add
    // nothing; that is why both 9 second cases expect the same outputs.
    d.handle(event::CaptureFailed{1});
    EXPECT_EQ(d.engine.drain(), c.outputs);
    // The recorder is ended exactly once, whether by stop or by cancel.
    EXPECT_EQ(d.engine.capture->stopped + d.engine.capture->cancelled, 1);
    int started = 0;
    if (c.pipelines > 0 && d.engine.pipelines.second.recv_for(5s)) ++started;
    EXPECT_EQ(started, c.pipelines);
  }
}

TEST(StateMachineTask, CaptureThatStopsByItselfEndsOnlyItsOwnRecordingWithItsError) {
  Engine e;
  log::CaptureLogs logs;
  // The failure is what the capture hands back in place of audio when it is stopped, so the error
  // reaches the client through the stop and not through the notice.
  e.set_script({.captured = std::unexpected(audio::Error("the recording stopped: no memory left"))});
  Running r(e);
  r.send(event::ToggleRecording{});
  for (const char* s : {"idle", "armed", "recording"}) EXPECT_EQ(e.next_output(), transition(s));
  r.settle();
  std::vector<audio::CaptureFailure> notices;
  {
    // The machine's thread fills this list, so it is copied under the mutex. The copy also keeps
    // the first recording's notice for use after the second has begun.
    std::lock_guard lock(e.capture->mutex);
    notices = e.capture->failure_notices;
  }
  ASSERT_EQ(notices.size(), 1u);
  notices[0]();  // from the capture's thread, in the real thing
  EXPECT_EQ(e.next_output(), serialize(error_output(ErrorKind::audio, "the recording stopped: no memory left")));
  EXPECT_EQ(e.next_output(), transition("idle"));
  EXPECT_EQ(e.capture->stopped, 1);
  EXPECT_TRUE(logs.contains("recording stopped by its capture"));

  // A late notice of that recording does not end the next one.
  e.set_script({});
  r.send(event::ToggleRecording{});
  for (const char* s : {"armed", "recording"}) EXPECT_EQ(e.next_output(), transition(s));
  notices[0]();
  r.settle();
  EXPECT_TRUE(e.drain().empty());
  // Shows that the second recording was still alive: a Cancel in idle would give no output, and
  // the wait for idle below would fail.
  r.send(event::Cancel{});
  EXPECT_EQ(e.next_output(), transition("idle"));
}

}  // namespace
}  // namespace sayo::state
