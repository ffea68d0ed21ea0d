// The LAME calls of one segment, as a table so tests can make any step fail, and the segment
// encoder built on it. Production code uses kLame. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include <lame/lame.h>

#include "audio/error.hpp"
#include "audio/mp3.hpp"

namespace sayo::audio::detail {

struct LameApi {
  lame_global_flags* (*init)();
  int (*set_num_channels)(lame_global_flags*, int);
  int (*set_in_samplerate)(lame_global_flags*, int);
  int (*set_brate)(lame_global_flags*, int);
  int (*set_quality)(lame_global_flags*, int);
  int (*init_params)(lame_global_flags*);
  int (*encode_buffer)(lame_global_flags*, const short*, const short*, int, unsigned char*, int);
  int (*encode_flush)(lame_global_flags*, unsigned char*, int);
  std::size_t (*get_lametag_frame)(const lame_global_flags*, unsigned char*, std::size_t);
  int (*close)(lame_global_flags*);
};

extern const LameApi kLame;

// One segment: a configured encoder, fed any number of times, then finished into a complete
// MP3 stream. LAME's output does not depend on how the samples are split between calls. Errors
// name LAME's step and code ("lame encode: output buffer too small"); the encoder is closed
// whatever happens.
class SegmentEncoder {
 public:
  static std::expected<SegmentEncoder, Error> open(const LameApi& lame);
  ~SegmentEncoder();
  SegmentEncoder(SegmentEncoder&& other) noexcept;
  SegmentEncoder& operator=(SegmentEncoder&&) = delete;

  std::size_t samples() const { return samples_; }
  std::size_t bytes() const { return bytes_.size(); }

  std::expected<void, Error> encode(std::span<const std::int16_t> pcm);
  // Flushes the samples LAME still buffers and writes the LAME tag over the first frame.
  std::expected<Mp3Segment, Error> finish() &&;

 private:
  SegmentEncoder(const LameApi& lame, lame_global_flags* gfp) : lame_(&lame), gfp_(gfp) {}
  const LameApi* lame_;
  lame_global_flags* gfp_;
  std::size_t samples_ = 0;
  Mp3Segment bytes_;
  std::vector<std::uint8_t> scratch_;
};

}  // namespace sayo::audio::detail
