// Turning a finished capture into what the encoder takes: mono, 16000 Hz, signed 16-bit.
// Pure functions, any thread; the state machine runs them on its own task.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "audio/error.hpp"

namespace sayo::audio {

inline constexpr std::uint32_t kTargetRate = 16000;
inline constexpr std::size_t kResamplerBlock = 1024;
inline constexpr std::size_t kResamplerSubChunks = 2;

// Mean of each whole frame; 0 or 1 channels return the samples unchanged; a trailing partial
// frame is dropped.
std::vector<float> downmix_to_mono(std::vector<float> samples, std::uint16_t channels);

// Empty input or exactly 16000 Hz: returned unchanged. Otherwise resampled block by block
// (1024 input frames, the last block padded with zeros), then the filter is drained so the end
// of the recording is kept. Errors: "build resampler", "resampler process", "resampler tail".
std::expected<std::vector<float>, Error> resample_to_16k(std::vector<float> mono, std::uint32_t sample_rate);

// Clamped to [-1, 1], scaled by 32767 and truncated toward zero; NaN gives 0.
std::vector<std::int16_t> to_pcm16(std::span<const float> samples);

}  // namespace sayo::audio
