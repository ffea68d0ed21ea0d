// What the recording state machine needs of a microphone capture. The capture module provides
// the implementation (a `StartRecorder` that opens the device); the state machine only holds
// the `Recorder` it gets and stops or cancels it. A Recorder is owned by one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/error.hpp"
#include "audio/stream.hpp"
#include "runtime/broadcast.hpp"

namespace sayo::audio {

// Input levels in [0, 1], about thirty a second while a recording captures.
using LevelSender = rt::BroadcastSender<float>;

class Recorder {
 public:
  virtual ~Recorder() = default;

  // When the recording counts as started: after the stream primed and the buffer was cleared.
  virtual std::chrono::steady_clock::time_point started_at() const = 0;

  // When the input device went away during the capture (unplugged, the sound server stopped),
  // if it did: the capture ended there, and stop() answers the audio up to that point.
  virtual std::optional<std::chrono::steady_clock::time_point> lost_at() const { return std::nullopt; }

  // Stops the capture thread, joins it and hands over the recording's audio, encoded while it
  // was captured up to its last buffer; its input is not ended yet. Called at most once.
  // Errors: "audio thread panicked" or the capture thread's own error.
  virtual std::expected<StreamEncoder, Error> stop() = 0;

  // Stops and joins the capture thread, ignoring its outcome; the audio is dropped.
  virtual void cancel() noexcept = 0;
};

// Called, at most once and from the capture's own thread, when a capture stops by itself
// before it was asked to: its device went away (lost_at() then says when, and stop() answers
// the audio until then), or no memory was left to hold its audio (stop() then answers why).
// Must not block.
using CaptureFailure = std::function<void()>;

// Opens the preferred device (or the default one), primes it and answers the running capture.
// Blocking: the state machine calls it on the blocking pool. Errors carry the capture's texts
// ("no default input device available", "default input config", ...).
using StartRecorder = std::function<std::expected<std::unique_ptr<Recorder>, Error>(
    std::optional<std::string> device, std::optional<LevelSender> levels, CaptureFailure on_failure)>;

}  // namespace sayo::audio
