// The finishing step's arithmetic: what one captured frame becomes on its way to the encoder
// (mono, 16000 Hz, signed 16-bit). Pure functions, any thread; the recording's StreamEncoder
// applies them as the audio arrives.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace sayo::audio {

inline constexpr std::uint32_t kTargetRate = 16000;
inline constexpr std::size_t kResamplerBlock = 1024;
inline constexpr std::size_t kResamplerSubChunks = 2;

// The mean of one frame of `channels` samples, summed in channel order from negative zero.
inline float mix_frame(const float* frame, std::uint16_t channels) {
  float sum = -0.0f;
  for (std::uint16_t c = 0; c < channels; ++c) sum += frame[c];
  return sum / static_cast<float>(channels);
}

// Clamped to [-1, 1], scaled by 32767 and truncated toward zero; NaN gives 0.
inline std::int16_t to_pcm16(float x) {
  if (std::isnan(x)) return 0;
  return static_cast<std::int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f);
}

}  // namespace sayo::audio
