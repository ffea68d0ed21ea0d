// MP3 segments of a recording (signed 16-bit, mono, 16000 Hz) with libmp3lame: one fresh
// encoder per segment, so every segment is a complete MP3 stream that decodes on its own. The
// recording's StreamEncoder (audio/stream.hpp) drives it while the recording runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sayo::audio {

inline constexpr std::size_t kMaxSegmentSamples = 51'380'224;  // 3211.264 s at 16000 Hz
inline constexpr int kMp3Channels = 1;
inline constexpr int kMp3SampleRate = 16000;
inline constexpr int kMp3BitRate = 64;  // kbit/s, constant
inline constexpr int kMp3Quality = 0;   // LAME's best (and slowest) algorithm

using Mp3Segment = std::vector<std::uint8_t>;

}  // namespace sayo::audio
