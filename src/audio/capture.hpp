// Microphone capture on PulseAudio (also PipeWire's pulse server). start_recorder is the
// engine's StartRecorder: it opens the preferred source (or the default one), starts the
// "sayo-audio" thread that runs the input stream, waits at most 750 ms for the first audio and
// answers the running Recorder. It blocks, so the state machine calls it on the blocking pool.
// The Recorder it answers is owned by one thread at a time; the audio callback runs on the
// PulseAudio main loop's thread and shares only the CaptureSink with it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/error.hpp"
#include "audio/level.hpp"
#include "audio/recorder.hpp"

namespace sayo::audio {

inline constexpr std::string_view kLogTarget = "sayo_desktop_lib::audio";
inline constexpr std::chrono::milliseconds kPrimeBudget{750};
inline constexpr std::string_view kNoDefaultDevice = "no default input device available";

// Opens, primes and starts a capture. Errors (outermost text first): "no default input device
// available", "default input config", or the system's error when the thread cannot start.
// Failures of the stream itself come out of Recorder::stop: "unsupported sample format: {}",
// "build_input_stream", "stream.play", "audio thread panicked", and kBufferFull for a capture
// that stopped by itself because no memory was left to queue or encode its audio
// (`on_failure` is called then). A source that goes away, or a sound server that fails or
// ends, ends the capture too: `on_failure` is called, Recorder::lost_at says when, and stop()
// answers what arrived until then. The "sayo-audio" thread also feeds the recording's
// StreamEncoder as the audio arrives.
std::expected<std::unique_ptr<Recorder>, Error> start_recorder(std::optional<std::string> preferred_device,
                                                               std::optional<LevelSender> levels,
                                                               CaptureFailure on_failure = {});

inline constexpr std::string_view kBufferFull = "the recording stopped: no memory left to hold more audio";

// The data callback's half of a capture: converts each buffer to float, queues it under one
// lock per buffer and publishes a level per full window. The capture thread takes the queue
// every poll and feeds the recording's encoder, so the queue holds a few buffers, not the
// recording. on_buffer runs on the audio thread; the rest on the capture thread or the
// recorder's owner.
class CaptureSink {
 public:
  // `max_samples`: the most the queue may hold; growing beyond it fails like an allocation.
  CaptureSink(SampleFormat format, std::uint32_t sample_rate, std::uint16_t channels,
              std::optional<LevelSender> levels, std::size_t max_samples = std::vector<float>().max_size());

  // One buffer of interleaved samples in the stream's format; a trailing partial sample is
  // ignored. Never throws. When the queue cannot grow to hold it, the sink is full: this
  // buffer and every later one are refused whole, so what was recorded has no gap.
  void on_buffer(const void* data, std::size_t bytes) noexcept;

  // Whether a buffer had to be refused; the capture then ends with kBufferFull.
  bool full() const { return full_.load(std::memory_order_acquire); }
  std::uint64_t callbacks() const { return callbacks_.load(std::memory_order_acquire); }
  // The recording starts: what arrived while priming is dropped, and from now on take() hands
  // over what arrives.
  void begin();
  // Replaces `out` with every queued sample, in order, leaving the queue empty; false (and
  // `out` empty) when there is none or the recording has not begun. The two vectors trade
  // places, so once both have room neither side allocates.
  bool take(std::vector<float>& out);

 private:
  SampleFormat format_;
  std::size_t max_samples_;
  std::atomic<std::uint64_t> callbacks_{0};
  std::atomic<bool> full_{false};
  std::mutex mutex_;
  bool begun_ = false;
  std::vector<float> queue_;
  LevelMeter meter_;  // audio thread only (under mutex_)
  std::optional<LevelSender> levels_;
};

}  // namespace sayo::audio
