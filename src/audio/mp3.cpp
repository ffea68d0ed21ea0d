#include "audio/mp3.hpp"

#include <algorithm>
#include <memory>
#include <span>
#include <string>

#include "audio/mp3_lame.hpp"

namespace sayo::audio {
namespace detail {

const LameApi kLame = {
    lame_init,       lame_set_num_channels, lame_set_in_samplerate, lame_set_brate, lame_set_quality,
    lame_init_params, lame_encode_buffer,   lame_encode_flush,      lame_get_lametag_frame, lame_close,
};

namespace {

std::string render_setup_code(int code) {
  switch (code) {
    case -1: return "generic error";
    case -10: return "out of memory";
    case -11: return "bad bit rate";
    case -12: return "bad sample frequency";
    case -13: return "internal error";
    default: return std::to_string(code);
  }
}

std::string render_encode_code(int code) {
  switch (code) {
    case -1: return "output buffer too small";
    case -2: return "out of memory";
    case -3: return "parameters not initialised";
    case -4: return "psycho-acoustic failure";
    default: return std::to_string(code);
  }
}

// Closes the encoder on every path out of one segment.
class Encoder {
 public:
  Encoder(const LameApi& lame, lame_global_flags* gfp) : lame_(lame), gfp_(gfp) {}
  ~Encoder() { lame_.close(gfp_); }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;
  lame_global_flags* get() const { return gfp_; }

 private:
  const LameApi& lame_;
  lame_global_flags* gfp_;
};

std::expected<Mp3Segment, Error> encode_segment(std::span<const std::int16_t> samples, const LameApi& lame) {
  lame_global_flags* gfp = lame.init();
  if (gfp == nullptr) return std::unexpected(Error("lame builder init failed"));
  Encoder encoder(lame, gfp);

  if (int c = lame.set_num_channels(gfp, kMp3Channels); c < 0) {
    return std::unexpected(Error("lame set_num_channels: " + render_setup_code(c)));
  }
  if (int c = lame.set_in_samplerate(gfp, kMp3SampleRate); c < 0) {
    return std::unexpected(Error("lame set_sample_rate: " + render_setup_code(c)));
  }
  if (int c = lame.set_brate(gfp, kMp3BitRate); c < 0) {
    return std::unexpected(Error("lame set_brate: " + render_setup_code(c)));
  }
  if (int c = lame.set_quality(gfp, kMp3Quality); c < 0) {
    return std::unexpected(Error("lame set_quality: " + render_setup_code(c)));
  }
  if (int c = lame.init_params(gfp); c < 0) {
    return std::unexpected(Error("lame build: " + render_setup_code(c)));
  }

  const int n = static_cast<int>(samples.size());
  Mp3Segment buffer(2 * samples.size() + 7200);
  const int size = static_cast<int>(buffer.size());
  const int written = lame.encode_buffer(gfp, samples.data(), nullptr, n, buffer.data(), size);
  if (written < 0) return std::unexpected(Error("lame encode: " + render_encode_code(written)));
  // The full flush encodes the samples LAME still buffers (padding the last frame); the no-gap
  // flush would leave them behind and cut the end of the recording.
  const int flushed = lame.encode_flush(gfp, buffer.data() + written, size - written);
  if (flushed < 0) return std::unexpected(Error("lame flush: " + render_encode_code(flushed)));
  buffer.resize(static_cast<std::size_t>(written) + static_cast<std::size_t>(flushed));

  // LAME leaves an empty frame at the start for the LAME tag (encoder delay and padding), which
  // decoders use to give back exactly the recorded samples. It has the tag's size.
  unsigned char tag[2880];
  const std::size_t tag_size = lame.get_lametag_frame(gfp, tag, sizeof tag);
  if (tag_size > 0 && tag_size <= sizeof tag && tag_size <= buffer.size()) {
    std::copy_n(tag, tag_size, buffer.begin());
  }
  buffer.shrink_to_fit();
  return buffer;
}

}  // namespace

std::expected<std::vector<Mp3Segment>, Error> encode_mp3_with(const std::vector<std::int16_t>& pcm,
                                                              const LameApi& lame, std::size_t segment_samples) {
  std::vector<Mp3Segment> segments;
  const std::span<const std::int16_t> all(pcm);
  for (std::size_t pos = 0; pos < all.size();) {
    const std::size_t n = std::min(all.size() - pos, segment_samples);
    auto segment = encode_segment(all.subspan(pos, n), lame);
    if (!segment) return std::unexpected(std::move(segment.error()).context("encode segment"));
    segments.push_back(std::move(*segment));
    pos += n;
  }
  return segments;
}

}  // namespace detail

std::expected<std::vector<Mp3Segment>, Error> encode_mp3(std::vector<std::int16_t> pcm) {
  return detail::encode_mp3_with(pcm, detail::kLame, kMaxSegmentSamples);
}

}  // namespace sayo::audio
