// A fixed-input resampler on libsoxr: every call takes exactly one block of input frames and
// answers the output frames the filter completed; drain() hands over what the filter still
// holds once the input has ended. One instance per recording, used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "audio/error.hpp"

struct soxr;

namespace sayo::audio {

class FixedInResampler {
 public:
  // Fails (with soxr's own text, or "invalid sample rate") for a zero rate, a zero block,
  // zero sub-chunks or zero channels. `sub_chunks` only shapes the call pattern; soxr sizes
  // its own filter stages.
  static std::expected<FixedInResampler, Error> create(std::uint32_t in_rate, std::uint32_t out_rate,
                                                       std::size_t block_frames, std::size_t sub_chunks,
                                                       std::size_t channels);

  std::size_t block_frames() const { return block_frames_; }

  // `block` holds exactly block_frames() interleaved frames; the completed output frames are
  // appended to `out`.
  std::expected<void, Error> process(std::span<const float> block, std::vector<float>& out);

  // End of input: appends the frames still held back by the filter's delay.
  std::expected<void, Error> drain(std::vector<float>& out);

 private:
  struct Deleter {
    void operator()(soxr* s) const noexcept;
  };
  FixedInResampler(std::unique_ptr<soxr, Deleter> handle, std::size_t block, std::size_t channels,
                   std::vector<float> scratch)
      : handle_(std::move(handle)), block_frames_(block), channels_(channels), scratch_(std::move(scratch)) {}

  std::unique_ptr<soxr, Deleter> handle_;
  std::size_t block_frames_;
  std::size_t channels_;
  std::vector<float> scratch_;
};

}  // namespace sayo::audio
