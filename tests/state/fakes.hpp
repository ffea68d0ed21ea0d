// Fakes for driving the state machine: a capture with a controllable clock, a project tracker
// and a pipeline that hands its input to the test. The service client's cell is the real one.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log/log.hpp"
#include "runtime/channel.hpp"
#include "state/deps.hpp"
#include "state/machine.hpp"

namespace sayo::state::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Time stands still until a test calls advance, so thresholds can be hit to the nanosecond. The
// count is atomic, so a recorder start on another thread may read it while the test moves it.
class FakeClock {
 public:
  Clock::time_point now() const { return Clock::time_point(std::chrono::nanoseconds(ns_.load())); }
  void advance(std::chrono::nanoseconds d) { ns_ += d.count(); }

 private:
  // Starts at 1000 s, so a default time_point, which is zero, differs from a first reading of the
  // clock.
  std::atomic<std::int64_t> ns_{1'000'000'000'000};
};

// Shared by the Engine and its recorders through a shared_ptr, so the counts remain readable after
// a recorder is destroyed. The counters can be read directly; the vectors need the mutex.
struct CaptureLog {
  std::atomic<int> started{0};
  std::atomic<int> stopped{0};
  std::atomic<int> cancelled{0};
  // Stays at -1 until a start is attempted. A 0 afterwards means that the start ran before any
  // project refresh.
  std::atomic<int> refreshes_seen_at_start{-1};
  std::mutex mutex;
  std::vector<std::optional<std::string>> devices;
  std::vector<bool> had_levels;
  std::vector<audio::CaptureFailure> failure_notices;  // one per start, in order
};

// What a scripted capture recorded: interleaved samples at its device's rate.
struct Captured {
  std::vector<float> samples;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

// The recording's stream as a capture hands it over: every sample fed, in 20 ms buffers.
inline audio::StreamEncoder stream_of(const Captured& captured) {
  audio::StreamEncoder stream(captured.sample_rate, captured.channels);
  // Dividing first keeps whole frames in a buffer: 48000 / 50 * 2 = 1920 samples, and 44100 / 50 *
  // 2 = 1764. A sample rate of 0 would give an empty buffer and a loop that never shrinks the
  // rest, hence the minimum of 1.
  const std::size_t buffer = std::max<std::size_t>(1, captured.sample_rate / 50 * captured.channels);
  std::span<const float> rest(captured.samples);
  while (!rest.empty()) {
    // The last buffer may be shorter than 20 ms, so no sample is dropped.
    const std::size_t n = std::min(rest.size(), buffer);
    stream.feed(rest.first(n));
    rest = rest.subspan(n);
  }
  return stream;
}

// A recorder whose start instant and outcome are fixed when it is built. stop() counts the call
// before it looks at the result, so a failing stop is counted too, and the stream is only encoded
// at that point.
class FakeRecorder : public audio::Recorder {
 public:
  FakeRecorder(Clock::time_point start, std::expected<Captured, audio::Error> result, std::shared_ptr<CaptureLog> log,
               std::optional<std::chrono::nanoseconds> lost_after = std::nullopt)
      : start_(start), result_(std::move(result)), log_(std::move(log)), lost_after_(lost_after) {}
  Clock::time_point started_at() const override { return start_; }
  // Gives the instant of loss from the beginning, even while it still lies ahead of the fake
  // clock, so a caller has to compare it with the current time.
  std::optional<Clock::time_point> lost_at() const override {
    if (!lost_after_) return std::nullopt;
    return start_ + *lost_after_;
  }
  std::expected<audio::StreamEncoder, audio::Error> stop() override {
    ++log_->stopped;
    if (!result_) return std::unexpected(result_.error());
    return stream_of(*result_);
  }
  void cancel() noexcept override { ++log_->cancelled; }

 private:
  Clock::time_point start_;
  std::expected<Captured, audio::Error> result_;
  std::shared_ptr<CaptureLog> log_;
  std::optional<std::chrono::nanoseconds> lost_after_;
};

class FakeProject : public ProjectTrackerView {
 public:
  void refresh_if_stale() override { ++refreshes; }
  bool enabled() const override { return true; }
  std::optional<std::vector<TermPayload>> active_terms() const override { return std::nullopt; }
  std::atomic<int> refreshes{0};
};

// The service client's token, as the machine leaves it in the shared cell.
inline std::optional<std::string> token_of(const api::SharedApi& cell) { return cell->copy().token; }

// What the next Recorder start does.
struct StartScript {
  std::optional<audio::Error> error;  // start fails with this
  bool crash = false;                 // the start job throws
  // Slept in real time; the fake clock does not move during it.
  std::chrono::milliseconds delay{0};
  // By default a start succeeds and the recording holds no samples.
  std::expected<Captured, audio::Error> captured = Captured{{}, 48000, 2};
  // The microphone goes away this long into the recording.
  std::optional<std::chrono::nanoseconds> lost_after;
};

// Everything a StateMachine needs, with the far ends of its channels kept for the test. Several of
// the callbacks in deps capture this, so the Engine must stay where it is and outlive the machine
// made from it.
struct Engine {
  FakeClock clock;
  std::shared_ptr<CaptureLog> capture = std::make_shared<CaptureLog>();
  api::SharedApi api = std::make_shared<api::ApiCell>(api::SayoApiClient{"http://127.0.0.1:9", "old-token", nullptr});
  std::shared_ptr<FakeProject> project = std::make_shared<FakeProject>();
  std::mutex script_mutex;
  StartScript script;

  std::pair<rt::Sender<PipelineInput>, rt::Receiver<PipelineInput>> pipelines = rt::unbounded_channel<PipelineInput>();
  std::pair<rt::Sender<StateOutput>, rt::Receiver<StateOutput>> outputs = rt::unbounded_channel<StateOutput>();
  std::pair<rt::Sender<StateEvent>, rt::Receiver<StateEvent>> events = rt::unbounded_channel<StateEvent>();
  std::shared_ptr<Deps> deps = std::make_shared<Deps>();
  std::atomic<int> busy_notices{0};

  Engine() {
    deps->tmp_dir = "/nonexistent";
    deps->model = "whisper-large-v3-turbo";
    deps->api = api;
    deps->project = project;
    deps->clock = [this] { return clock.now(); };
    deps->on_busy_press = [this] { ++busy_notices; };
    deps->start_recorder = [this](std::optional<std::string> device, std::optional<audio::LevelSender> levels,
                                  audio::CaptureFailure on_failure)
        -> std::expected<std::unique_ptr<audio::Recorder>, audio::Error> {
      // The script is copied under the lock, so the sleep below does not hold it, and a set_script
      // made meanwhile only affects the next start.
      StartScript s;
      {
        std::lock_guard lock(script_mutex);
        s = script;
      }
      {
        std::lock_guard lock(capture->mutex);
        capture->devices.push_back(device);
        capture->had_levels.push_back(levels.has_value());
        capture->failure_notices.push_back(std::move(on_failure));
      }
      // Noted before the delay and any failure, so the log also covers starts that do not succeed.
      capture->refreshes_seen_at_start = project->refreshes.load();
      // The delay comes first and a crash is looked at before an error, so a script can combine a
      // delay with either failure, and crash wins over error.
      if (s.delay.count() > 0) std::this_thread::sleep_for(s.delay);
      if (s.crash) throw std::runtime_error("device exploded");
      if (s.error) return std::unexpected(*s.error);
      // Counts successful starts only, while devices and failure_notices also grow for an attempt
      // that fails.
      ++capture->started;
      // The start instant is read after the delay, so clock time that passes during a slow start
      // is not part of the recording.
      return std::make_unique<FakeRecorder>(clock.now(), std::move(s.captured), capture, s.lost_after);
    };
    // The pipeline never runs: its input is queued for the test to inspect. The lambda keeps its
    // own copy of the sender.
    deps->run_pipeline = [tx = pipelines.first](PipelineInput input) { tx.send(std::move(input)); };
  }

  void set_script(StartScript s) {
    std::lock_guard lock(script_mutex);
    script = std::move(s);
  }

  StateMachine make_machine() {
    // Moves the event receiver out of the Engine, so call this once per Engine. The event sender
    // stays available to the test.
    return StateMachine(deps, outputs.first, std::move(events.second), events.first);
  }

  // Outputs sent so far, as their JSON text.
  std::vector<std::string> drain() {
    std::vector<std::string> out;
    while (auto o = outputs.second.try_recv()) out.push_back(serialize(*o));
    return out;
  }

  // The next output, waiting up to 5 s.
  std::string next_output() {
    auto o = outputs.second.recv_for(5s);
    if (!o) return "<none>";
    return serialize(*o);
  }

  PipelineInput next_pipeline() {
    auto p = pipelines.second.recv_for(5s);
    // There is no empty PipelineInput to return, so the wait ends in an exception, which
    // GoogleTest reports as a failure of the running test.
    if (!p) throw std::runtime_error("no pipeline started");
    return std::move(*p);
  }
};

inline std::string transition(std::string_view state) {
  return R"({"event":"transition","state":")" + std::string(state) + R"("})";
}

// Captured log lines added since `from`.
inline std::vector<std::string> lines_since(const log::CaptureLogs& logs, std::size_t from) {
  auto all = logs.lines();
  // Clamping keeps the iterator inside the vector when from is larger than the number of lines;
  // the result is then empty.
  return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
}

inline bool any_contains(const std::vector<std::string>& lines, std::string_view text) {
  for (const auto& l : lines) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace sayo::state::test
