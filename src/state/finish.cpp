// Ending a recording: the duration thresholds, the end of its audio (the capture mixed,
// resampled and encoded it while it ran; only the tail is left) and the start of its pipeline,
// which sends it, or keeps it unsent when a pause or a quit stopped it. Runs on the machine's
// task to its end; events wait meanwhile.
#include <algorithm>
#include <chrono>
#include <string>

#include "lib/fatal.hpp"
#include "log/log.hpp"
#include "runtime/task.hpp"
#include "state/duration.hpp"
#include "state/kept.hpp"
#include "state/machine.hpp"

namespace sayo::state {
namespace {

// "4.9": whole seconds and tenths, truncated.
std::string seconds_text(std::int64_t ms) { return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100); }

// The microphone went away mid-recording: said at once, so what follows is never taken for the
// whole recording.
std::string microphone_lost(std::int64_t ms, bool transcribing) {
  return "The microphone went away (unplugged, or the sound server stopped), so the recording ended after " +
         seconds_text(ms) + "s" +
         (transcribing ? ". What was recorded until then is being transcribed."
                       : ", too short to transcribe (the minimum is 5 seconds).");
}

StateOutput too_short(std::int64_t ms) {
  return error_output(ErrorKind::client,
                      "Recording too short — minimum is 5 seconds. You were " + seconds_text(ms) + "s in.");
}

std::expected<audio::StreamEncoder, audio::Error> end_audio(audio::Recorder& recorder) {
  auto audio = recorder.stop();
  if (!audio) return std::unexpected(std::move(audio.error()));
  if (auto ended = audio->end_input(); !ended) return std::unexpected(std::move(ended.error()));
  return std::move(*audio);
}

}  // namespace

void StateMachine::finish_recording(std::optional<StopReason> stopped) {
  if (!recorder_) return;
  std::unique_ptr<audio::Recorder> recorder = std::move(recorder_);
  // A recording whose microphone went away ended then, whenever its end is handled.
  const auto lost_at = recorder->lost_at();
  const auto ended = lost_at ? *lost_at : deps_->now();
  const auto elapsed = std::max(ended - recorder->started_at(), std::chrono::steady_clock::duration::zero());

  if (stopped == StopReason::discard) {
    recorder->cancel();
    transition(AppState::idle);
    return;
  }

  const std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  if (stopped) {
    // Kept unsent; the caller moves the state on. Shorter than the minimum it could never be
    // sent, so nothing is kept of it.
    if (ms < kMinimumMillis) {
      recorder->cancel();
      log::info(kLogTarget, "recording stopped below the 5s minimum, not kept", {{"elapsed", format_duration(elapsed)}});
      // Told as a stop tells it, or the user believes it kept; a quit has nobody left to tell.
      if (stopped == StopReason::pause && ms >= kTapMillis) emit(too_short(ms));
      return;
    }
    auto audio = end_audio(*recorder);
    recorder.reset();
    if (!audio) {
      log::warn(kLogTarget, "recording could not be finished", {{"err", audio.error().debug()}});
      if (stopped == StopReason::pause) emit(error_output(ErrorKind::audio, audio.error().message()));
      return;
    }
    spawn_pipeline(std::move(*audio), stopped);
    return;
  }

  if (lost_at && ms < kMinimumMillis) {
    recorder->cancel();
    log::warn(kLogTarget, "microphone lost, recording too short to transcribe", {{"elapsed", format_duration(elapsed)}});
    emit(error_output(ErrorKind::audio, microphone_lost(ms, false)));
    transition(AppState::idle);
    return;
  }
  if (ms < kTapMillis) {
    recorder->cancel();
    log::info(kLogTarget, "recording too short (tap), discarding silently", {{"elapsed", format_duration(elapsed)}});
    transition(AppState::idle);
    return;
  }
  if (ms < kMinimumMillis) {
    recorder->cancel();
    log::info(kLogTarget, "recording below 5s minimum", {{"elapsed", format_duration(elapsed)}});
    emit(too_short(ms));
    transition(AppState::idle);
    return;
  }

  auto audio = end_audio(*recorder);
  recorder.reset();
  if (!audio) {
    log::warn(kLogTarget, "recording could not be finished", {{"err", audio.error().debug()}});
    emit(error_output(ErrorKind::audio, audio.error().message()));
    transition(AppState::idle);
    return;
  }
  if (lost_at) {
    log::warn(kLogTarget, "microphone lost, transcribing what was recorded", {{"elapsed", format_duration(elapsed)}});
    emit(error_output(ErrorKind::audio, microphone_lost(ms, true)));
  }
  transition(AppState::encoding);
  spawn_pipeline(std::move(*audio));
}

void StateMachine::spawn_pipeline(audio::StreamEncoder audio, std::optional<StopReason> stopped) {
  rt::CancellationToken token;
  auto reason = std::make_shared<std::atomic<StopReason>>(stopped.value_or(StopReason::discard));
  const std::uint64_t pipeline = next_pipeline_id_++;
  if (stopped) {
    token.cancel();  // it keeps the recording once encoded, and nothing waits on its progress
  } else {
    // The previous token is replaced, not cancelled: that pipeline has already reported Idle
    // or been cancelled on its way out.
    cancel_ = token;
    stop_reason_ = reason;
    pipeline_id_ = pipeline;
  }
  // Counted until it is in the kept folder, so a quit waits for it.
  std::shared_ptr<void> arriving = deps_->kept ? deps_->kept->expect() : nullptr;
  PipelineInput input{std::move(audio), deps_, self_tx_, out_tx_, token, pipeline, std::move(reason), std::move(arriving)};
  if (!deps_->run_pipeline) {
    log::warn(kLogTarget, "no transcription pipeline available");
    input.report(AppState::idle);
    return;
  }
  rt::spawn([runner = deps_->run_pipeline, input = std::move(input)]() mutable {
    const rt::Sender<StateEvent> events = input.events;
    const rt::Sender<StateOutput> outputs = input.outputs;
    const rt::CancellationToken cancel = input.cancel;
    const std::uint64_t id = input.id;
    const auto failure = run_guarded([&] { runner(std::move(input)); });
    if (!failure) return;
    // The dictation is lost: the user is told, unless they had cancelled it, and the pipeline
    // still owes the machine its Idle (a second Idle would be stale and ignored).
    log::error(kLogTarget, "transcription pipeline failed", {{"err", *failure}});
    if (!cancel.is_cancelled()) outputs.send(error_output(ErrorKind::client, "transcription failed: " + *failure));
    events.send(event::PipelineProgress{AppState::idle, id});
  });
}

}  // namespace sayo::state
