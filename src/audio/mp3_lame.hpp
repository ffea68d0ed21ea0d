// The LAME calls encode_mp3 makes, as a table, so tests can make any step fail and the
// segment size can be shrunk. Production code uses kLame and kMaxSegmentSamples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <vector>

#include <lame/lame.h>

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

std::expected<std::vector<Mp3Segment>, Error> encode_mp3_with(const std::vector<std::int16_t>& pcm,
                                                              const LameApi& lame, std::size_t segment_samples);

}  // namespace sayo::audio::detail
