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
// that stopped by itself because its buffer could not grow (`on_failure` is called then).
std::expected<std::unique_ptr<Recorder>, Error> start_recorder(std::optional<std::string> preferred_device,
                                                               std::optional<LevelSender> levels,
                                                               CaptureFailure on_failure = {});

inline constexpr std::string_view kBufferFull = "the recording stopped: no memory left to hold more audio";

// The data callback's half of a capture: converts each buffer to float, appends it under one
// lock per buffer and publishes a level per full window. on_buffer runs on the audio thread;
// the rest on the recorder's owner.
class CaptureSink {
 public:
  // `max_samples`: the most the buffer may hold; growing beyond it fails like an allocation.
  CaptureSink(SampleFormat format, std::uint32_t sample_rate, std::uint16_t channels,
              std::optional<LevelSender> levels, std::size_t max_samples = std::vector<float>().max_size());

  // One buffer of interleaved samples in the stream's format; a trailing partial sample is
  // ignored. Never throws. When the buffer cannot grow to hold it, the sink is full: this
  // buffer and every later one are refused whole, so what it holds has no gap.
  void on_buffer(const void* data, std::size_t bytes) noexcept;

  // Whether a buffer had to be refused; the capture then ends with kBufferFull.
  bool full() const { return full_.load(std::memory_order_acquire); }
  std::uint64_t callbacks() const { return callbacks_.load(std::memory_order_acquire); }
  void clear();               // drops what arrived while priming, keeping the room
  std::vector<float> take();  // moves every sample out, leaving the buffer empty

 private:
  SampleFormat format_;
  std::size_t max_samples_;
  std::atomic<std::uint64_t> callbacks_{0};
  std::atomic<bool> full_{false};
  std::mutex mutex_;
  std::vector<float> samples_;
  LevelMeter meter_;  // audio thread only (under mutex_)
  std::optional<LevelSender> levels_;
};

}  // namespace sayo::audio
