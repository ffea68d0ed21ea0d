// The engine's dependencies, built once by the application set-up from the start-up settings
// and shared read-only by the state machine and every pipeline, plus the seams through which
// the machine reaches the capture, the project tracker and the pipeline.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/client.hpp"
#include "api/session.hpp"
#include "audio/recorder.hpp"
#include "credentials/credentials.hpp"
#include "runtime/cancel.hpp"
#include "runtime/channel.hpp"
#include "state/events.hpp"

namespace sayo::paste {
class TextInjector;
}

namespace sayo::state {

class KeptRecordings;

// A project term as sent with the audio.
struct TermPayload {
  std::string written_form;
  std::vector<std::string> spoken_forms;
  bool operator==(const TermPayload&) const = default;
};

// What the engine uses of the shared project tracker. Any thread.
class ProjectTrackerView {
 public:
  virtual ~ProjectTrackerView() = default;
  // Returns at once; at most starts a background rescan of a stale project.
  virtual void refresh_if_stale() = 0;
  // The project-scanning switch.
  virtual bool enabled() const = 0;
  // A copy of the active project's terms in stored order, taken under the read lock; none
  // when no project is active.
  virtual std::optional<std::vector<TermPayload>> active_terms() const = 0;
};

// Why the machine stopped a dictation before it was sent. Only the user's own cancel discards
// the recording; a pause or a quit keeps it (state/kept.hpp) with that reason.
enum class StopReason : std::uint8_t { discard, pause, quit };
using SharedStopReason = std::shared_ptr<std::atomic<StopReason>>;

struct PipelineInput;
// The body of one transcription pipeline task (run_pipeline). It reports through the input's
// two senders only and ends, whatever happens, by reporting Idle.
using PipelineRunner = std::function<void(PipelineInput)>;

struct Deps {
  std::filesystem::path tmp_dir;
  std::string model;
  std::optional<std::string> input_device;  // none: the system default
  api::SharedApi api;  // the same cell as AppData::api
  std::shared_ptr<credentials::CredentialStore> credentials;
  std::shared_ptr<paste::TextInjector> injector;
  std::optional<audio::LevelSender> levels;
  std::shared_ptr<ProjectTrackerView> project;
  // Where failed recordings are kept (state/kept.hpp); none: they are not kept.
  std::shared_ptr<KeptRecordings> kept;
  // The signed-in account, whose user id a kept recording names; none: it names none.
  std::shared_ptr<api::AccountSlot> account;

  // Wired by the set-up; tests pass fakes.
  audio::StartRecorder start_recorder;
  PipelineRunner run_pipeline;
  // Called when a press arrives while a dictation is still encoding, uploading or typing: the
  // press changes nothing, but the user must see that it was not taken. Must not block.
  std::function<void()> on_busy_press;
  // The monotonic clock of the duration thresholds; empty means steady_clock::now.
  std::function<std::chrono::steady_clock::time_point()> clock;

  std::chrono::steady_clock::time_point now() const { return clock ? clock() : std::chrono::steady_clock::now(); }
};

// What a pipeline task receives when the machine starts it.
struct PipelineInput {
  audio::StreamEncoder audio;  // the recording, encoded up to its end; closing it gives the segments
  std::shared_ptr<const Deps> deps;
  rt::Sender<StateEvent> events;
  rt::Sender<StateOutput> outputs;
  rt::CancellationToken cancel;  // a clone of the machine's token; only the machine cancels it
  std::uint64_t id = 0;          // identifies this pipeline's progress to the machine
  // Why the token was cancelled, set before it is; none: a discard.
  SharedStopReason stop_reason{};
  // KeptRecordings::expect's handle while the recording is not yet in the kept folder.
  std::shared_ptr<void> arriving{};

  StopReason why_cancelled() const { return stop_reason ? stop_reason->load() : StopReason::discard; }

  // Sends PipelineProgress with this pipeline's id; a closed channel is ignored.
  void report(AppState state) const { events.send(event::PipelineProgress{state, id}); }
  void emit(StateOutput output) const { outputs.send(std::move(output)); }
};

}  // namespace sayo::state
