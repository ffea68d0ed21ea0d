// The reference the streaming encoder is held to: finishing and encoding a whole recording at
// once, as the program did before it encoded while recording. Mix every frame down, resample
// the mono samples in 1,024-frame blocks (the last one padded with zeros, then drain the
// filter), convert to 16-bit, and encode each run of at most `segment_samples` samples with
// one fresh LAME encoder in a single call, flushed and given its LAME tag.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include <lame/lame.h>

#include "audio/finish.hpp"
#include "audio/mp3.hpp"
#include "audio/resampler.hpp"

namespace sayo::audio::test {

inline std::vector<float> downmix_to_mono(const std::vector<float>& samples, std::uint16_t channels) {
  if (channels <= 1) return samples;
  std::vector<float> out(samples.size() / channels);
  for (std::size_t f = 0; f < out.size(); ++f) out[f] = mix_frame(samples.data() + f * channels, channels);
  return out;
}

inline std::expected<std::vector<float>, Error> resample_to_16k(const std::vector<float>& mono,
                                                                std::uint32_t sample_rate) {
  if (mono.empty() || sample_rate == kTargetRate) return mono;
  auto resampler = FixedInResampler::create(sample_rate, kTargetRate, kResamplerBlock, kResamplerSubChunks, 1);
  if (!resampler) return std::unexpected(std::move(resampler.error()).context("build resampler"));
  std::vector<float> out;
  const std::span<const float> input(mono);
  std::size_t pos = 0;
  for (; pos + kResamplerBlock <= input.size(); pos += kResamplerBlock) {
    if (auto r = resampler->process(input.subspan(pos, kResamplerBlock), out); !r) {
      return std::unexpected(std::move(r.error()).context("resampler process"));
    }
  }
  if (pos < input.size()) {
    std::vector<float> tail(kResamplerBlock, 0.0f);
    std::copy(input.begin() + static_cast<std::ptrdiff_t>(pos), input.end(), tail.begin());
    if (auto r = resampler->process(tail, out); !r) return std::unexpected(std::move(r.error()).context("resampler tail"));
  }
  if (auto r = resampler->drain(out); !r) return std::unexpected(std::move(r.error()).context("resampler tail"));
  return out;
}

inline Mp3Segment encode_segment(std::span<const std::int16_t> samples) {
  lame_global_flags* gfp = lame_init();
  lame_set_num_channels(gfp, kMp3Channels);
  lame_set_in_samplerate(gfp, kMp3SampleRate);
  lame_set_brate(gfp, kMp3BitRate);
  lame_set_quality(gfp, kMp3Quality);
  lame_init_params(gfp);
  Mp3Segment buffer(2 * samples.size() + 7200);
  const int size = static_cast<int>(buffer.size());
  const int written =
      lame_encode_buffer(gfp, samples.data(), nullptr, static_cast<int>(samples.size()), buffer.data(), size);
  const int flushed = lame_encode_flush(gfp, buffer.data() + written, size - written);
  buffer.resize(static_cast<std::size_t>(written) + static_cast<std::size_t>(flushed));
  unsigned char tag[2880];
  const std::size_t tag_size = lame_get_lametag_frame(gfp, tag, sizeof tag);
  if (tag_size > 0 && tag_size <= sizeof tag && tag_size <= buffer.size()) std::copy_n(tag, tag_size, buffer.begin());
  lame_close(gfp);
  return buffer;
}

// The whole recording's segments; resampling errors as the finishing step gives them.
inline std::expected<std::vector<Mp3Segment>, Error> batch_encode(const std::vector<float>& interleaved,
                                                                  std::uint32_t rate, std::uint16_t channels,
                                                                  std::size_t segment_samples = kMaxSegmentSamples) {
  auto resampled = resample_to_16k(downmix_to_mono(interleaved, channels), rate);
  if (!resampled) return std::unexpected(resampled.error());
  std::vector<std::int16_t> pcm(resampled->size());
  std::transform(resampled->begin(), resampled->end(), pcm.begin(), [](float x) { return to_pcm16(x); });
  std::vector<Mp3Segment> segments;
  const std::span<const std::int16_t> all(pcm);
  for (std::size_t pos = 0; pos < all.size(); pos += segment_samples) {
    segments.push_back(encode_segment(all.subspan(pos, std::min(segment_samples, all.size() - pos))));
  }
  return segments;
}

}  // namespace sayo::audio::test
