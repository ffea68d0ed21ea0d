#include "audio/stream.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "audio/finish.hpp"
#include "audio/mp3_lame.hpp"
#include "audio/resampler.hpp"

namespace sayo::audio {

struct StreamEncoder::State {
  std::uint32_t rate;
  std::uint16_t channels;
  std::size_t segment_samples;
  const detail::LameApi* lame;

  std::uint64_t frames = 0;
  std::vector<float> partial;  // the start of a frame whose other samples have not come yet
  std::vector<float> block;    // mono input of the resampler's next block
  std::optional<FixedInResampler> resampler;
  std::vector<float> resampled;    // 16 kHz output of one block
  std::vector<std::int16_t> pcm;   // the same as 16-bit
  bool ended = false;

  // Resampling stops at its first failure. An encoder failure stops the encoding only: the
  // resampling goes on, so its own later failure is still the one reported, as when the whole
  // recording was resampled before any of it was encoded.
  std::optional<Error> finish_error;
  std::optional<Error> encode_error;

  std::optional<detail::SegmentEncoder> segment;
  std::vector<Mp3Segment> done;
  std::size_t done_bytes = 0;

  State(std::uint32_t r, std::uint16_t c, std::size_t s, const detail::LameApi& l)
      : rate(r), channels(c), segment_samples(std::max<std::size_t>(s, 1)), lame(&l) {
    if (rate != kTargetRate) block.reserve(kResamplerBlock);
  }

  void fail_encoding(Error e) {
    encode_error = std::move(e).context("encode segment");
    segment.reset();
    done.clear();
    done_bytes = 0;
  }

  void close_segment() {
    auto bytes = std::move(*segment).finish();
    segment.reset();
    if (!bytes) return fail_encoding(std::move(bytes.error()));
    done_bytes += bytes->size();
    done.push_back(std::move(*bytes));
  }

  // 16 kHz samples, in order, into the open segment; a segment that reaches its bound is
  // closed, and the next one opens with the next sample.
  void encode(std::span<const float> samples) {
    if (encode_error || samples.empty()) return;
    pcm.resize(samples.size());
    std::transform(samples.begin(), samples.end(), pcm.begin(), [](float x) { return to_pcm16(x); });
    std::span<const std::int16_t> rest(pcm);
    while (!rest.empty()) {
      if (!segment) {
        auto opened = detail::SegmentEncoder::open(*lame);
        if (!opened) return fail_encoding(std::move(opened.error()));
        segment.emplace(std::move(*opened));
      }
      const std::size_t n = std::min(rest.size(), segment_samples - segment->samples());
      if (auto r = segment->encode(rest.first(n)); !r) return fail_encoding(std::move(r.error()));
      rest = rest.subspan(n);
      if (segment->samples() == segment_samples) {
        close_segment();
        if (encode_error) return;
      }
    }
  }

  bool make_resampler() {
    if (resampler) return true;
    auto made = FixedInResampler::create(rate, kTargetRate, kResamplerBlock, kResamplerSubChunks, 1);
    if (!made) {
      finish_error = std::move(made.error()).context("build resampler");
      return false;
    }
    resampler.emplace(std::move(*made));
    return true;
  }

  // One whole block through the resampler and on to the encoder.
  void resample_block(const char* failure) {
    resampled.clear();
    if (!make_resampler()) return;
    if (auto r = resampler->process(block, resampled); !r) {
      finish_error = std::move(r.error()).context(failure);
      return;
    }
    encode(resampled);
  }

  void push_mono(std::span<const float> mono) {
    if (rate == kTargetRate) return encode(mono);
    while (!mono.empty() && !finish_error) {
      const std::size_t n = std::min(mono.size(), kResamplerBlock - block.size());
      block.insert(block.end(), mono.begin(), mono.begin() + static_cast<std::ptrdiff_t>(n));
      mono = mono.subspan(n);
      if (block.size() == kResamplerBlock) {
        resample_block("resampler process");
        block.clear();
      }
    }
  }
};

StreamEncoder::StreamEncoder(std::uint32_t sample_rate, std::uint16_t channels, std::size_t segment_samples)
    : StreamEncoder(sample_rate, channels, segment_samples, detail::kLame) {}

StreamEncoder::StreamEncoder(std::uint32_t sample_rate, std::uint16_t channels, std::size_t segment_samples,
                             const detail::LameApi& lame)
    : s_(std::make_unique<State>(sample_rate, channels, segment_samples, lame)) {}

StreamEncoder::~StreamEncoder() = default;
StreamEncoder::StreamEncoder(StreamEncoder&&) noexcept = default;
StreamEncoder& StreamEncoder::operator=(StreamEncoder&&) noexcept = default;

std::uint32_t StreamEncoder::sample_rate() const { return s_->rate; }
std::uint16_t StreamEncoder::channels() const { return s_->channels; }
std::uint64_t StreamEncoder::frames_in() const { return s_->frames; }
std::size_t StreamEncoder::mp3_bytes() const { return s_->done_bytes + (s_->segment ? s_->segment->bytes() : 0); }

void StreamEncoder::feed(std::span<const float> interleaved) {
  State& s = *s_;
  if (s.ended || interleaved.empty()) return;
  if (s.channels <= 1) {
    s.frames += interleaved.size();
    if (!s.finish_error) s.push_mono(interleaved);
    return;
  }
  const std::size_t width = s.channels;
  // Mixed in place into a buffer of whole frames' means, a block's worth at a time.
  float mono[kResamplerBlock];
  std::size_t count = 0;
  auto flush = [&] {
    if (!s.finish_error) s.push_mono(std::span<const float>(mono, count));
    count = 0;
  };
  if (!s.partial.empty()) {
    const std::size_t n = std::min(width - s.partial.size(), interleaved.size());
    s.partial.insert(s.partial.end(), interleaved.begin(), interleaved.begin() + static_cast<std::ptrdiff_t>(n));
    interleaved = interleaved.subspan(n);
    if (s.partial.size() < width) return;
    mono[count++] = mix_frame(s.partial.data(), s.channels);
    ++s.frames;
    s.partial.clear();
  }
  const std::size_t whole = interleaved.size() / width;
  for (std::size_t f = 0; f < whole; ++f) {
    mono[count++] = mix_frame(interleaved.data() + f * width, s.channels);
    if (count == kResamplerBlock) flush();
  }
  s.frames += whole;
  flush();
  const auto tail = interleaved.subspan(whole * width);
  s.partial.assign(tail.begin(), tail.end());
}

std::expected<void, Error> StreamEncoder::end_input() {
  State& s = *s_;
  if (!s.ended) {
    s.ended = true;
    s.partial.clear();
    if (!s.finish_error && !s.block.empty()) {
      s.block.resize(kResamplerBlock, 0.0f);
      s.resample_block("resampler tail");
      s.block.clear();
    }
    // The filter holds back its delay's worth of output; without this the last few
    // milliseconds of speech would be lost.
    if (!s.finish_error && s.resampler) {
      s.resampled.clear();
      if (auto r = s.resampler->drain(s.resampled); !r) {
        s.finish_error = std::move(r.error()).context("resampler tail");
      } else {
        s.encode(s.resampled);
      }
    }
    s.resampler.reset();
    s.block = {};
    s.resampled = {};
    s.pcm = {};
  }
  if (s.finish_error) return std::unexpected(*s.finish_error);
  return {};
}

std::expected<std::vector<Mp3Segment>, Error> StreamEncoder::close() {
  State& s = *s_;
  if (auto ended = end_input(); !ended) return std::unexpected(std::move(ended.error()));
  if (!s.encode_error && s.segment) s.close_segment();
  if (s.encode_error) return std::unexpected(*s.encode_error);
  s.done_bytes = 0;
  return std::move(s.done);
}

}  // namespace sayo::audio
