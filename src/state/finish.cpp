// Ending a recording: the duration thresholds, the conversion to 16 kHz mono PCM and the start
// of its pipeline. Runs on the machine's task to its end; events wait meanwhile.
#include <algorithm>
#include <chrono>
#include <string>

#include "audio/finish.hpp"
#include "lib/fatal.hpp"
#include "log/log.hpp"
#include "runtime/task.hpp"
#include "state/duration.hpp"
#include "state/machine.hpp"

namespace sayo::state {
namespace {

std::expected<std::vector<std::int16_t>, audio::Error> convert(audio::Recorder& recorder) {
  auto captured = recorder.stop();
  if (!captured) return std::unexpected(std::move(captured.error()));
  auto mono = audio::downmix_to_mono(std::move(captured->samples), captured->channels);
  auto resampled = audio::resample_to_16k(std::move(mono), captured->sample_rate);
  if (!resampled) return std::unexpected(std::move(resampled.error()));
  return audio::to_pcm16(*resampled);
}

}  // namespace

void StateMachine::finish_recording(bool discard) {
  if (!recorder_) return;
  std::unique_ptr<audio::Recorder> recorder = std::move(recorder_);
  const auto elapsed = std::max(deps_->now() - recorder->started_at(), std::chrono::steady_clock::duration::zero());

  if (discard) {
    recorder->cancel();
    transition(AppState::idle);
    return;
  }

  const std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  if (ms < kTapMillis) {
    recorder->cancel();
    log::info(kLogTarget, "recording too short (tap), discarding silently", {{"elapsed", format_duration(elapsed)}});
    transition(AppState::idle);
    return;
  }
  if (ms < kMinimumMillis) {
    recorder->cancel();
    log::info(kLogTarget, "recording below 5s minimum", {{"elapsed", format_duration(elapsed)}});
    emit(error_output(ErrorKind::client, "Recording too short — minimum is 5 seconds. You were " +
                                             std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100) +
                                             "s in."));
    transition(AppState::idle);
    return;
  }

  auto pcm = convert(*recorder);
  recorder.reset();
  if (!pcm) {
    log::warn(kLogTarget, "recording could not be finished", {{"err", pcm.error().debug()}});
    emit(error_output(ErrorKind::audio, pcm.error().message()));
    transition(AppState::idle);
    return;
  }
  transition(AppState::encoding);
  spawn_pipeline(std::move(*pcm));
}

void StateMachine::spawn_pipeline(std::vector<std::int16_t> pcm) {
  // The previous token is replaced, not cancelled: that pipeline has already reported Idle or
  // been cancelled on its way out.
  rt::CancellationToken token;
  cancel_ = token;
  pipeline_id_ = next_pipeline_id_++;
  PipelineInput input{std::move(pcm), deps_, self_tx_, out_tx_, token, pipeline_id_};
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
