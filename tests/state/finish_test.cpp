// Finishing a recording through the machine: the thresholds on an injected clock, the end of
// the captured audio's stream and the start of the pipeline.
#include <gtest/gtest.h>

#include "audio/batch.hpp"
#include "audio/signal.hpp"
#include "state/duration.hpp"
#include "state/fakes.hpp"
#include "state/kept.hpp"
#include "temp_dir.hpp"

namespace sayo::state {
namespace {

using namespace test;

// The machine is declared after the engine because it is made from it, and so it is also destroyed
// first, while the engine's callbacks still exist.
struct Finish {
  Engine engine;
  StateMachine machine = engine.make_machine();

  // Starts a recording, lets `elapsed` pass on the clock and ends it.
  void record(std::chrono::nanoseconds elapsed, bool discard = false) {
    machine.handle(event::ToggleRecording{});
    // A failed ASSERT leaves only record(), and the calling test runs on, so later failures may
    // just follow from this one.
    ASSERT_EQ(machine.state(), AppState::recording);
    // Drops the outputs of starting, so that the next drain() holds only what ending the recording
    // produced.
    engine.drain();
    engine.clock.advance(elapsed);
    if (discard) {
      machine.handle(event::Cancel{});
    } else {
      machine.handle(event::ToggleRecording{});
    }
  }
};

// The value is the text shown to the user, already cut to one decimal.
std::string too_short(const char* value) {
  return std::string(R"({"event":"error","kind":"client","message":"Recording too short — minimum is 5 seconds. You were )") +
         value + R"(s in.","actionable_url":null})";
}

TEST(FinishRecording, ThresholdsOnTheRecordersStartInstant) {
  struct Case {
    std::chrono::nanoseconds elapsed;
    std::vector<std::string> outputs;
    std::string log;
  };
  // Under 500 ms a recording vanishes without a message, from 500 ms to just under 5 s it gives an
  // error, and at exactly 5 s it is accepted. The seconds are cut, not rounded: 650 ms reads 0.6,
  // and 4.96 s reads 4.9, where rounding would tell the user 5.0 against a minimum of 5. An empty
  // log text marks the accepted case.
  const Case cases[] = {
      {0ms, {transition("idle")}, "recording too short (tap), discarding silently elapsed=0ns"},
      {499ms, {transition("idle")}, "recording too short (tap), discarding silently elapsed=499ms"},
      {499'900us, {transition("idle")}, "recording too short (tap), discarding silently elapsed=499.9ms"},
      {500ms, {too_short("0.5"), transition("idle")}, "recording below 5s minimum elapsed=500ms"},
      {650ms, {too_short("0.6"), transition("idle")}, "recording below 5s minimum elapsed=650ms"},
      {4960ms, {too_short("4.9"), transition("idle")}, "recording below 5s minimum elapsed=4.96s"},
      {4'999'999us, {too_short("4.9"), transition("idle")}, "recording below 5s minimum elapsed=4.999999s"},
      {5000ms, {transition("encoding")}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(format_duration(c.elapsed));
    Finish f;
    log::CaptureLogs logs;
    f.record(c.elapsed);
    EXPECT_EQ(f.engine.drain(), c.outputs);
    const bool accepted = c.log.empty();
    if (!accepted) {
      EXPECT_TRUE(logs.contains(c.log)) << testing::PrintToString(logs.lines());
    }
    // A rejected recording is cancelled and not stopped, so nothing is encoded for it; an accepted
    // one is the reverse.
    EXPECT_EQ(f.engine.capture->cancelled, accepted ? 0 : 1);
    EXPECT_EQ(f.engine.capture->stopped, accepted ? 1 : 0);
    // An accepted recording may wait up to 5 s for its pipeline. For a rejected one a single look
    // at the queue is enough and keeps the test quick.
    EXPECT_EQ(f.engine.pipelines.second.recv_for(accepted ? 5s : 0s).has_value(), accepted);
  }
}

// A pause keeps a recording long enough to send; one too short is told of as a stop tells it.
TEST(FinishRecording, APauseTellsOfATooShortRecordingAsAStopDoes) {
  struct Case {
    std::chrono::nanoseconds elapsed;
    std::vector<std::string> outputs;
    bool kept;
  };
  // The limits match those of a stop, but the machine ends up paused instead of idle. At 5 s there
  // is no encoding transition, although a pipeline does start.
  const Case cases[] = {
      {499ms, {transition("paused")}, false},
      {500ms, {too_short("0.5"), transition("paused")}, false},
      {4960ms, {too_short("4.9"), transition("paused")}, false},
      {5000ms, {transition("paused")}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(format_duration(c.elapsed));
    ::sayo::test::TempDir dir;
    Engine engine;
    // Each case has a folder of its own, so a recording kept by one cannot show up in the next.
    engine.deps->kept = std::make_shared<KeptRecordings>(dir.path() / "kept");
    StateMachine machine = engine.make_machine();
    machine.handle(event::ToggleRecording{});
    engine.drain();
    engine.clock.advance(c.elapsed);
    machine.handle(event::Pause{});
    EXPECT_EQ(engine.drain(), c.outputs);
    EXPECT_EQ(engine.pipelines.second.recv_for(c.kept ? 5s : 0s).has_value(), c.kept) << "its pipeline keeps it";
  }
}

TEST(FinishRecording, DiscardingALongRecordingSaysNothing) {
  Finish f;
  log::CaptureLogs logs;
  // Ten minutes is far above the minimum, so the silence comes from the discard and not from the
  // tap rule.
  f.record(10min, /*discard=*/true);
  EXPECT_EQ(f.engine.drain(), std::vector<std::string>{transition("idle")});
  EXPECT_EQ(f.engine.capture->cancelled, 1);
  // Both rejection messages contain this word, so its absence shows that no length check was
  // reported.
  EXPECT_FALSE(logs.contains("recording"));
  EXPECT_FALSE(f.engine.pipelines.second.try_recv().has_value());
}

TEST(FinishRecording, CaptureAndConversionFailuresShowTheirOutermostText) {
  struct Case {
    std::expected<Captured, audio::Error> captured;
    std::string message;
  };
  const std::vector<float> some(48000 * 6, 0.1f);
  // Only the outermost text reaches the user: "device or resource busy" is hidden behind its
  // context. In the last case stop() succeeds, but its stream has a sample rate of 0, so the
  // failure comes from the conversion and must be shown in the same way.
  const Case cases[] = {
      {std::unexpected(audio::Error("audio thread panicked")), "audio thread panicked"},
      {std::unexpected(audio::Error("device or resource busy").context("build_input_stream")), "build_input_stream"},
      {std::unexpected(audio::Error("unsupported sample format: U8")), "unsupported sample format: U8"},
      {Captured{some, 0, 1}, "build resampler"},
  };
  for (const auto& c : cases) {
    Finish f;
    f.engine.set_script({.captured = c.captured});
    f.record(6s);
    const std::vector<std::string> want = {
        R"({"event":"error","kind":"audio","message":")" + c.message + R"(","actionable_url":null})",
        transition("idle")};
    EXPECT_EQ(f.engine.drain(), want);
    EXPECT_EQ(f.machine.state(), AppState::idle);
    EXPECT_FALSE(f.engine.pipelines.second.try_recv().has_value());
  }
}

// The pipeline gets the stream with its input ended: closing it gives the very segments of
// finishing the whole recording at once.
TEST(FinishRecording, StereoAt48kBecomesTheBatchPathsSegmentsForANewPipeline) {
  Finish f;
  // The 5 extra frames keep the length off a buffer boundary: 288005 frames are 300 buffers of 960
  // and a remainder that must not be lost.
  const std::size_t frames = 48000 * 6 + 5;
  const auto mono = audio::test::tone(440, 48000, frames);
  std::vector<float> stereo(frames * 2);
  // Both channels carry the same tone, interleaved, with frame i at positions 2i and 2i + 1.
  for (std::size_t i = 0; i < frames; ++i) stereo[2 * i] = stereo[2 * i + 1] = mono[i];
  f.engine.set_script({.captured = Captured{stereo, 48000, 2}});
  f.record(6s);
  EXPECT_EQ(f.machine.state(), AppState::encoding);
  PipelineInput p = f.engine.next_pipeline();
  // Counts frames, not samples: 288005, although the stereo input holds 576010 values.
  EXPECT_EQ(p.audio.frames_in(), frames);
  auto segments = p.audio.close();
  ASSERT_TRUE(segments.has_value());
  EXPECT_EQ(*segments, *audio::test::batch_encode(stereo, 48000, 2));
  EXPECT_FALSE(p.cancel.is_cancelled());
  EXPECT_EQ(p.deps.get(), f.engine.deps.get());

  // The pipeline's progress is the machine's; its token is the one a Cancel cancels.
  f.machine.handle(event::PipelineProgress{AppState::uploading, p.id});
  EXPECT_EQ(f.machine.state(), AppState::uploading);
  f.machine.handle(event::Cancel{});
  EXPECT_TRUE(p.cancel.is_cancelled());
}

TEST(FinishRecording, EmptyRecordingStillStartsAPipeline) {
  Finish f;
  // The minimum length is judged by the clock, so 7 s without a single sample is accepted, and its
  // stream closes without error to no segments.
  f.engine.set_script({.captured = Captured{{}, 44100, 2}});
  f.record(7s);
  EXPECT_EQ(f.engine.drain(), std::vector<std::string>{transition("encoding")});
  auto segments = f.engine.next_pipeline().audio.close();
  ASSERT_TRUE(segments.has_value());
  EXPECT_TRUE(segments->empty());
}

TEST(FinishRecording, ANewPipelineReplacesTheFinishedOnesTokenWithoutCancellingIt) {
  Finish f;
  f.record(6s);
  PipelineInput first = f.engine.next_pipeline();
  // Reports the first pipeline as finished, which brings the machine back to idle, so that the
  // next toggle starts a recording.
  f.machine.handle(event::PipelineProgress{AppState::idle, first.id});
  f.record(6s);
  PipelineInput second = f.engine.next_pipeline();
  EXPECT_NE(first.id, second.id);
  // The finished pipeline's token is merely replaced. Starting the second must not look like a
  // cancel to whoever still holds the first.
  EXPECT_FALSE(first.cancel.is_cancelled());
  EXPECT_FALSE(first.cancel == second.cancel);
}

TEST(FormatDuration, LargestUnitWithSignificantDigits) {
  // Trailing zeros are dropped, so 4960 ms reads 4.96s, while all nine decimals stay when they
  // matter. Seconds are the largest unit, so ten minutes reads 600s.
  const std::pair<std::chrono::nanoseconds, const char*> cases[] = {
      {0ns, "0ns"},           {999ns, "999ns"},          {1500ns, "1.5µs"},     {499ms, "499ms"},
      {499'900us, "499.9ms"}, {4960ms, "4.96s"},         {5s, "5s"},            {600s, "600s"},
      {1'000'000'001ns, "1.000000001s"},
  };
  for (const auto& [d, text] : cases) EXPECT_EQ(format_duration(d), text);
}

}  // namespace
}  // namespace sayo::state
