// The recording state machine: the only owner of the engine's state, of the capture in progress
// and of the current pipeline's cancellation token. It runs as one task for the life of the
// application, handles StateEvents strictly one at a time and reports through StateOutputs.
// Everything else talks to it through the event channel; nothing here is locked because only
// the machine's own task touches it.
//
// Only the user's own cancel discards a recording. A pause or a quit stops the work but keeps
// what was said (when there is a kept folder): a recording under way is finished as a stop
// would finish it and handed to a pipeline that keeps it without sending it, and the pipeline
// being encoded or sent learns why it was cancelled, so it keeps its recording too.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "audio/recorder.hpp"
#include "runtime/cancel.hpp"
#include "runtime/channel.hpp"
#include "state/deps.hpp"
#include "state/events.hpp"

namespace sayo::state {

inline constexpr std::int64_t kTapMillis = 500;
inline constexpr std::int64_t kMinimumMillis = 5000;
// A hotkey press held at least this long ends, on its release, the recording it started; a
// shorter press leaves the recording running until the next press (tap, speak, tap).
inline constexpr std::chrono::milliseconds kHoldToRecord{1000};

class StateMachine {
 public:
  // A machine in Idle with no recorder and no pipeline. `self_tx` feeds the same channel as
  // `rx`; each pipeline gets a copy for its progress events.
  StateMachine(std::shared_ptr<const Deps> deps, rt::Sender<StateOutput> out_tx, rt::Receiver<StateEvent> rx,
               rt::Sender<StateEvent> self_tx);
  StateMachine(StateMachine&&) noexcept = default;
  StateMachine& operator=(StateMachine&&) = delete;
  ~StateMachine();

  // The task body: announces Idle, then handles each event to its end until Shutdown.
  void run() &&;

  // Applies one event (run's step; public so tests can drive the machine synchronously).
  void handle(StateEvent event);

  AppState state() const { return state_; }

 private:
  void on_hotkey(const event::Hotkey& hotkey, const StateEvent& event);
  void on_toggle(const StateEvent& event);
  void on_cancel(const StateEvent& event);
  void on_progress(const event::PipelineProgress& progress, const StateEvent& event);
  void on_capture_failed(const event::CaptureFailed& failed, const StateEvent& event);
  void ignore(const StateEvent& event) const;

  void on_quit(const event::Quit& quit);

  void begin_arm();
  void transition(AppState next);
  void emit(StateOutput output) const;
  // Stops the recording and the current pipeline for `why`.
  void stop_work(StopReason why);
  // Ends the recording: sent (none), dropped (discard), or kept without being sent.
  void finish_recording(std::optional<StopReason> stopped);
  // A pipeline for the recording; one for a recording that was stopped starts cancelled for
  // that reason and is not the current one (its progress moves nothing).
  void spawn_pipeline(audio::StreamEncoder audio, std::optional<StopReason> stopped = std::nullopt);

  std::unique_ptr<audio::Recorder> recorder_;
  std::shared_ptr<const Deps> deps_;
  rt::Sender<StateOutput> out_tx_;
  rt::Receiver<StateEvent> rx_;
  rt::Sender<StateEvent> self_tx_;
  std::optional<rt::CancellationToken> cancel_;
  SharedStopReason stop_reason_;   // set before `cancel_` is cancelled
  std::uint64_t pipeline_id_ = 0;  // the pipeline whose token `cancel_` holds
  std::uint64_t next_pipeline_id_ = 1;
  std::uint64_t recording_id_ = 0;  // the recording `recorder_` holds
  // The hotkey press that started the current recording, until its release arrives: only that
  // release may end the recording by a hold.
  struct Hold {
    std::uint64_t recording = 0;
    EdgeTime pressed_at;
  };
  std::optional<Hold> hold_;
  AppState state_ = AppState::idle;
};

}  // namespace sayo::state
