/*
 * Takes interleaved float samples to 16 kHz mono 16-bit PCM in three steps that keep no state
 * between calls. The resampler is built for one channel, so downmixing has to come first, and
 * quantising comes last because resampling works on floats. Only the resampling step can fail, and
 * it then answers an Error instead of partial output.
 */
#include "audio/finish.hpp"

#include <algorithm>
#include <cmath>

#include "audio/resampler.hpp"

namespace sayo::audio {

std::vector<float> downmix_to_mono(std::vector<float> samples, std::uint16_t channels) {
  // Zero channels also returns here, which keeps the division below from dividing by zero.
  if (channels <= 1) return samples;
  // In place: frame f is written at index f, at or before where it was read from.
  const std::size_t frames = samples.size() / channels;
  const float divisor = static_cast<float>(channels);
  for (std::size_t f = 0; f < frames; ++f) {
    const float* frame = samples.data() + f * channels;
    float sum = -0.0f;
    for (std::uint16_t c = 0; c < channels; ++c) sum += frame[c];
    samples[f] = sum / divisor;
  }
  // An incomplete last frame is dropped: 7 stereo samples leave 3.
  samples.resize(frames);
  return samples;
}

std::expected<std::vector<float>, Error> resample_to_16k(std::vector<float> mono, std::uint32_t sample_rate) {
  if (mono.empty() || sample_rate == kTargetRate) return mono;
  auto resampler = FixedInResampler::create(sample_rate, kTargetRate, kResamplerBlock, kResamplerSubChunks, 1);
  if (!resampler) return std::unexpected(std::move(resampler.error()).context("build resampler"));

  std::vector<float> out;
  out.reserve(mono.size() * kTargetRate / sample_rate + kResamplerBlock);
  const std::span<const float> input(mono);
  std::size_t pos = 0;
  for (; pos + kResamplerBlock <= input.size(); pos += kResamplerBlock) {
    if (auto r = resampler->process(input.subspan(pos, kResamplerBlock), out); !r) {
      return std::unexpected(std::move(r.error()).context("resampler process"));
    }
  }
  // The resampler is fed whole blocks, so the remainder is padded with silence: 2500 samples make
  // two blocks of 1024, then 452 samples plus 572 zeros.
  if (pos < input.size()) {
    std::vector<float> tail(kResamplerBlock, 0.0f);
    std::copy(input.begin() + static_cast<std::ptrdiff_t>(pos), input.end(), tail.begin());
    if (auto r = resampler->process(tail, out); !r) {
      return std::unexpected(std::move(r.error()).context("resampler tail"));
    }
  }
  // The filter holds back its delay's worth of output; without this the last few
  // milliseconds of speech would be lost.
  if (auto r = resampler->drain(out); !r) {
    return std::unexpected(std::move(r.error()).context("resampler tail"));
  }
  return out;
}

std::vector<std::int16_t> to_pcm16(std::span<const float> samples) {
  std::vector<std::int16_t> pcm(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const float x = samples[i];
    // NaN would pass through the clamp, and converting it to an integer is undefined.
    if (std::isnan(x)) {
      pcm[i] = 0;
      continue;
    }
    pcm[i] = static_cast<std::int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f);
  }
  return pcm;
}

}  // namespace sayo::audio
