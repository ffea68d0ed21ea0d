#include "state/machine.hpp"

#include <utility>

#include "log/log.hpp"
#include "runtime/task.hpp"

namespace sayo::state {
namespace {
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
}  // namespace

StateMachine::StateMachine(std::shared_ptr<const Deps> deps, rt::Sender<StateOutput> out_tx,
                           rt::Receiver<StateEvent> rx, rt::Sender<StateEvent> self_tx)
    : deps_(std::move(deps)), out_tx_(std::move(out_tx)), rx_(std::move(rx)), self_tx_(std::move(self_tx)) {}

StateMachine::~StateMachine() {
  // A capture must not outlive its owner: its thread and stream would run for good.
  if (recorder_) recorder_->cancel();
}

void StateMachine::run() && {
  emit(output::Transition{state_});
  for (;;) {
    std::optional<StateEvent> event = rx_.recv();
    if (!event || std::holds_alternative<event::Shutdown>(*event)) {
      log::info(kLogTarget, "state machine shutting down");
      stop_work(StopReason::discard);
      return;
    }
    handle(std::move(*event));
  }
}

void StateMachine::handle(StateEvent event) {
  std::visit(Overloaded{
                 [&](const event::Hotkey& e) { on_hotkey(e, event); },
                 [&](const event::ToggleRecording&) { on_toggle(event); },
                 [&](const event::Cancel&) { on_cancel(event); },
                 [&](const event::Pause&) {
                   stop_work(StopReason::pause);
                   transition(AppState::paused);
                 },
                 [&](const event::Resume&) {
                   if (state_ == AppState::paused) transition(AppState::idle);
                 },
                 [&](event::TokenUpdated& e) {
                   if (deps_->api) deps_->api->set_token(std::move(e.token));
                 },
                 [&](const event::PipelineProgress& e) { on_progress(e, event); },
                 [&](const event::CaptureFailed& e) { on_capture_failed(e, event); },
                 [&](const event::Quit& e) { on_quit(e); },
                 [&](const event::Shutdown&) { stop_work(StopReason::discard); },
             },
             event);
}

void StateMachine::on_hotkey(const event::Hotkey& hotkey, const StateEvent& event) {
  if (hotkey.edge == HotkeyEdge::pressed) {
    const bool starts = state_ == AppState::idle;
    on_toggle(event);
    hold_.reset();  // a press that ends a recording, or is ignored, has a release that does nothing
    if (starts && recorder_) hold_ = Hold{recording_id_, hotkey.at};
    return;
  }
  // The release of the press that started this recording ends it when the chord was held long
  // enough, timed by the edges' own stamps; any other release does nothing.
  const std::optional<Hold> hold = std::exchange(hold_, std::nullopt);
  if (!hold || !recorder_ || hold->recording != recording_id_) return;
  if (hotkey.at - hold->pressed_at < kHoldToRecord) return;
  finish_recording(std::nullopt);
}

void StateMachine::on_toggle(const StateEvent& event) {
  switch (state_) {
    case AppState::idle: begin_arm(); break;
    case AppState::armed:
    case AppState::recording: finish_recording(std::nullopt); break;
    case AppState::encoding:
    case AppState::uploading:
    case AppState::injecting:
      // Taken silently, the user's next press would start a recording they believe they end.
      ignore(event);
      if (deps_->on_busy_press) deps_->on_busy_press();
      break;
    default: ignore(event);
  }
}

void StateMachine::on_cancel(const StateEvent& event) {
  switch (state_) {
    case AppState::armed:
    case AppState::recording: finish_recording(StopReason::discard); break;
    case AppState::encoding:
    case AppState::uploading:
      stop_work(StopReason::discard);
      transition(AppState::idle);
      break;
    default: ignore(event);
  }
}

void StateMachine::on_progress(const event::PipelineProgress& progress, const StateEvent& event) {
  // Only the current pipeline moves the state: one that was cancelled or has already reported
  // Idle must not end a newer recording or drop the newer pipeline's token.
  if (!cancel_ || progress.pipeline != pipeline_id_) {
    log::trace(kLogTarget, "ignoring progress of a stale pipeline",
               {{"state", log_name(state_)}, {"event", log_form(event)}});
    return;
  }
  transition(progress.state);
  if (progress.state == AppState::idle) cancel_.reset();
}

void StateMachine::on_capture_failed(const event::CaptureFailed& failed, const StateEvent& event) {
  if (!recorder_ || failed.recording != recording_id_) {
    ignore(event);  // that recording has ended already
    return;
  }
  if (recorder_->lost_at()) {
    // The microphone went away: what was recorded until then is finished like any recording.
    finish_recording(std::nullopt);
    return;
  }
  std::unique_ptr<audio::Recorder> recorder = std::move(recorder_);
  auto captured = recorder->stop();
  recorder.reset();
  const std::string why = captured ? std::string("the recording stopped unexpectedly") : captured.error().message();
  log::error(kLogTarget, "recording stopped by its capture", {{"err", captured ? why : captured.error().debug()}});
  emit(error_output(ErrorKind::audio, why));
  transition(AppState::idle);
}

void StateMachine::on_quit(const event::Quit& quit) {
  const bool working = state_ == AppState::armed || state_ == AppState::recording || state_ == AppState::encoding ||
                       state_ == AppState::uploading;
  stop_work(StopReason::quit);
  if (working) transition(AppState::idle);
  if (quit.done) quit.done();
}

void StateMachine::ignore(const StateEvent& event) const {
  log::trace(kLogTarget, "ignoring event in current state", {{"state", log_name(state_)}, {"event", log_form(event)}});
}

void StateMachine::begin_arm() {
  if (deps_->project) deps_->project->refresh_if_stale();

  const std::uint64_t recording = recording_id_ + 1;
  // A capture that has to stop by itself tells the machine through its own channel.
  audio::CaptureFailure on_failure = [tx = self_tx_, recording] { tx.send(event::CaptureFailed{recording}); };
  auto job = rt::spawn_blocking([start = deps_->start_recorder, device = deps_->input_device,
                                 levels = deps_->levels, on_failure = std::move(on_failure)]() mutable {
               if (!start) {
                 return std::expected<std::unique_ptr<audio::Recorder>, audio::Error>(
                     std::unexpected(audio::Error("no audio capture available")));
               }
               return start(std::move(device), std::move(levels), std::move(on_failure));
             }).join();
  if (!job) {
    log::error(kLogTarget, "audio start join failed", {{"err", job.error().message}});
    emit(error_output(ErrorKind::audio, "audio start: " + job.error().message));
    transition(AppState::idle);
    return;
  }
  auto& started = *job;
  if (!started) {
    log::error(kLogTarget, "audio start failed", {{"err", started.error().debug()}});
    emit(error_output(ErrorKind::audio, started.error().message()));
    transition(AppState::idle);
    return;
  }
  if (recorder_) recorder_->cancel();
  recorder_ = std::move(*started);
  recording_id_ = recording;
  transition(AppState::armed);
  transition(AppState::recording);
}

void StateMachine::transition(AppState next) {
  if (next == state_) return;
  log::info(kLogTarget, "state transition", {{"from", log_name(state_)}, {"to", log_name(next)}});
  state_ = next;
  emit(output::Transition{next});
}

void StateMachine::emit(StateOutput output) const { out_tx_.send(std::move(output)); }

void StateMachine::stop_work(StopReason why) {
  if (cancel_) {
    // The reason first: the pipeline reads it once it sees the cancellation.
    if (stop_reason_) stop_reason_->store(why);
    cancel_->cancel();
    cancel_.reset();
    stop_reason_.reset();
  }
  if (!recorder_) return;
  if (why == StopReason::discard || !deps_->kept) {
    std::unique_ptr<audio::Recorder> recorder = std::move(recorder_);
    recorder->cancel();
    return;
  }
  finish_recording(why);
}

}  // namespace sayo::state
