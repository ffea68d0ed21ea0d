// MP3 encoding of a finished recording's PCM (signed 16-bit, mono, 16000 Hz) with libmp3lame:
// one fresh encoder per segment, so every segment is a complete MP3 stream that decodes on its
// own. Blocking and CPU-bound: the pipeline runs it on the blocking pool. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <vector>

#include "audio/error.hpp"

namespace sayo::audio {

inline constexpr std::size_t kMaxSegmentSamples = 51'380'224;  // 3211.264 s at 16000 Hz
inline constexpr int kMp3Channels = 1;
inline constexpr int kMp3SampleRate = 16000;
inline constexpr int kMp3BitRate = 64;  // kbit/s, constant
inline constexpr int kMp3Quality = 0;   // LAME's best (and slowest) algorithm

using Mp3Segment = std::vector<std::uint8_t>;

// Segments in sample order; empty PCM gives an empty list. Every failure has the display text
// "encode segment" over LAME's step and code.
std::expected<std::vector<Mp3Segment>, Error> encode_mp3(std::vector<std::int16_t> pcm);

}  // namespace sayo::audio
