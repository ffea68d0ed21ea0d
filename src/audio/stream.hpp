// A recording turned into MP3 segments while it is captured. Each buffer of interleaved samples
// is mixed down to mono, resampled to 16 kHz in fixed 1,024-frame blocks, converted to 16-bit
// and fed to the open segment's LAME encoder at once, so what a recording holds grows by its MP3
// bytes, not by its raw samples, and the stop only has the tail left to do. The bytes are those
// of finishing the whole recording at once: the resampler sees the same blocks (the last one
// padded with zeros, then drained), and each segment gets a fresh encoder that is flushed and
// given its LAME tag.
//
// One thread at a time: the capture thread feeds it, then the state machine ends its input and
// the pipeline closes it (moving it between them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "audio/error.hpp"
#include "audio/mp3.hpp"

namespace sayo::audio {

namespace detail {
struct LameApi;
}

class StreamEncoder {
 public:
  // `segment_samples`: the most 16 kHz samples one segment holds.
  StreamEncoder(std::uint32_t sample_rate, std::uint16_t channels, std::size_t segment_samples = kMaxSegmentSamples);
  // The same with another table of LAME calls (tests make steps fail).
  StreamEncoder(std::uint32_t sample_rate, std::uint16_t channels, std::size_t segment_samples,
                const detail::LameApi& lame);
  ~StreamEncoder();
  StreamEncoder(StreamEncoder&&) noexcept;
  StreamEncoder& operator=(StreamEncoder&&) noexcept;

  std::uint32_t sample_rate() const;
  std::uint16_t channels() const;
  // Whole input frames fed so far.
  std::uint64_t frames_in() const;
  // MP3 bytes of the segments so far (what the recording holds beyond fixed-size state).
  std::size_t mp3_bytes() const;

  // Interleaved samples at the input rate, in order; a frame may span two calls. Failures are
  // kept for end_input() and close(); after a resampling failure input is only counted.
  void feed(std::span<const float> interleaved);

  // The input has ended: a trailing partial frame is dropped, the last block is padded with
  // zeros and the resampler drained. Errors (the finishing step's): "build resampler",
  // "resampler process", "resampler tail". Called once, before close().
  std::expected<void, Error> end_input();

  // Flushes the open segment and hands over every segment in order; no input gives none.
  // Errors: "encode segment" over LAME's step and code, or end_input()'s error (it ends the
  // input first if that was not done).
  std::expected<std::vector<Mp3Segment>, Error> close();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace sayo::audio
