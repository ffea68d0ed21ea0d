#include <algorithm>
#include <string>
#include <utility>

#include "audio/mp3_lame.hpp"

namespace sayo::audio::detail {

const LameApi kLame = {
    lame_init,       lame_set_num_channels, lame_set_in_samplerate, lame_set_brate, lame_set_quality,
    lame_init_params, lame_encode_buffer,   lame_encode_flush,      lame_get_lametag_frame, lame_close,
};

namespace {

// LAME asks for at least this much room for a flush.
constexpr std::size_t kFlushRoom = 7200;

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

}  // namespace

std::expected<SegmentEncoder, Error> SegmentEncoder::open(const LameApi& lame) {
  lame_global_flags* gfp = lame.init();
  if (gfp == nullptr) return std::unexpected(Error("lame builder init failed"));
  SegmentEncoder encoder(lame, gfp);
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
  return encoder;
}

SegmentEncoder::~SegmentEncoder() {
  if (gfp_ != nullptr) lame_->close(gfp_);
}

SegmentEncoder::SegmentEncoder(SegmentEncoder&& other) noexcept
    : lame_(other.lame_),
      gfp_(std::exchange(other.gfp_, nullptr)),
      samples_(other.samples_),
      bytes_(std::move(other.bytes_)),
      scratch_(std::move(other.scratch_)) {}

std::expected<void, Error> SegmentEncoder::encode(std::span<const std::int16_t> pcm) {
  if (pcm.empty()) return {};
  // Twice the samples plus LAME's fixed margin: more than its documented worst case.
  const std::size_t room = 2 * pcm.size() + kFlushRoom;
  if (scratch_.size() < room) scratch_.resize(room);
  const int written = lame_->encode_buffer(gfp_, pcm.data(), nullptr, static_cast<int>(pcm.size()), scratch_.data(),
                                           static_cast<int>(room));
  if (written < 0) return std::unexpected(Error("lame encode: " + render_encode_code(written)));
  // A recording's bytes grow for as long as it runs: grown by an eighth (at least 256 KiB)
  // rather than doubled, they hold little more than the MP3 itself.
  const std::size_t needed = bytes_.size() + static_cast<std::size_t>(written);
  if (needed > bytes_.capacity()) {
    bytes_.reserve(std::max(needed, bytes_.capacity() + std::max<std::size_t>(bytes_.capacity() / 8, 256 * 1024)));
  }
  bytes_.insert(bytes_.end(), scratch_.begin(), scratch_.begin() + written);
  samples_ += pcm.size();
  return {};
}

std::expected<Mp3Segment, Error> SegmentEncoder::finish() && {
  if (scratch_.size() < 2 * kFlushRoom) scratch_.resize(2 * kFlushRoom);
  // The full flush encodes the samples LAME still buffers (padding the last frame); the no-gap
  // flush would leave them behind and cut the end of the recording.
  const int flushed = lame_->encode_flush(gfp_, scratch_.data(), static_cast<int>(scratch_.size()));
  if (flushed < 0) return std::unexpected(Error("lame flush: " + render_encode_code(flushed)));
  bytes_.insert(bytes_.end(), scratch_.begin(), scratch_.begin() + flushed);

  // LAME leaves an empty frame at the start for the LAME tag (encoder delay and padding), which
  // decoders use to give back exactly the recorded samples. It has the tag's size.
  unsigned char tag[2880];
  const std::size_t tag_size = lame_->get_lametag_frame(gfp_, tag, sizeof tag);
  if (tag_size > 0 && tag_size <= sizeof tag && tag_size <= bytes_.size()) {
    std::copy_n(tag, tag_size, bytes_.begin());
  }
  bytes_.shrink_to_fit();
  return std::move(bytes_);
}

}  // namespace sayo::audio::detail
