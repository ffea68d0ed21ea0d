/*
 * Converts interleaved float audio between two sample rates by streaming it through one soxr
 * handle. After create(), process() is called for each block in order and drain() once at the end;
 * both collect output in the shared scratch buffer and append it to the caller's vector. The
 * filter's state carries over between blocks, so the output of one call need not match the block
 * just fed.
 */
#include "audio/resampler.hpp"

#include <cmath>
#include <string>

#include <soxr.h>

namespace sayo::audio {

void FixedInResampler::Deleter::operator()(soxr* s) const noexcept { soxr_delete(s); }

std::expected<FixedInResampler, Error> FixedInResampler::create(std::uint32_t in_rate, std::uint32_t out_rate,
                                                                std::size_t block_frames, std::size_t sub_chunks,
                                                                std::size_t channels) {
  if (in_rate == 0 || out_rate == 0) {
    return std::unexpected(Error("invalid sample rate: input " + std::to_string(in_rate) + " Hz, output " +
                                 std::to_string(out_rate) + " Hz"));
  }
  if (block_frames == 0 || sub_chunks == 0 || channels == 0) {
    return std::unexpected(Error("invalid resampler shape"));
  }
  soxr_error_t error = nullptr;
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_t handle = soxr_create(static_cast<double>(in_rate), static_cast<double>(out_rate),
                              static_cast<unsigned>(channels), &error, &io, &quality, &runtime);
  if (error != nullptr || handle == nullptr) {
    // No unique_ptr owns the handle yet, so it is freed by hand.
    if (handle != nullptr) soxr_delete(handle);
    return std::unexpected(Error(error != nullptr ? error : "soxr_create failed"));
  }
  // Room for one block's share of output plus slack; soxr keeps what does not fit for the
  // next call. Output is copied from here so the caller's buffer grows only by what is real.
  const double ratio = static_cast<double>(out_rate) / static_cast<double>(in_rate);
  // Counted in frames, not samples: 1024 frames from 48000 to 16000 Hz give 341.33, rounded up to
  // 342, plus 16 is 358. The buffer holds that many for each channel.
  const std::size_t room = static_cast<std::size_t>(std::ceil(static_cast<double>(block_frames) * ratio)) + 16;
  return FixedInResampler(std::unique_ptr<soxr, Deleter>(handle), block_frames, channels,
                          std::vector<float>(room * channels));
}

std::expected<void, Error> FixedInResampler::process(std::span<const float> block, std::vector<float>& out) {
  if (block.size() != block_frames_ * channels_) {
    return std::unexpected(Error("expected " + std::to_string(block_frames_) + " frames, got " +
                                 std::to_string(block.size() / channels_)));
  }
  std::size_t fed = 0;
  // soxr may take only part of the input when scratch_ fills up, so the rest is offered again. fed
  // counts frames, hence the multiplication by channels_ to find the next sample.
  while (fed < block_frames_) {
    std::size_t idone = 0;
    std::size_t odone = 0;
    soxr_error_t error = soxr_process(handle_.get(), block.data() + fed * channels_, block_frames_ - fed, &idone,
                                      scratch_.data(), scratch_.size() / channels_, &odone);
    if (error != nullptr) return std::unexpected(Error(error));
    // Without this check, a call that neither takes nor gives anything would loop forever.
    if (idone == 0 && odone == 0) return std::unexpected(Error("resampler made no progress"));
    out.insert(out.end(), scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(odone * channels_));
    fed += idone;
  }
  return {};
}

// The null input tells soxr that the stream has ended, so no further block may follow on this
// handle. The tail can exceed scratch_, so it is fetched in pieces until a call yields zero
// frames.
std::expected<void, Error> FixedInResampler::drain(std::vector<float>& out) {
  for (;;) {
    std::size_t odone = 0;
    soxr_error_t error =
        soxr_process(handle_.get(), nullptr, 0, nullptr, scratch_.data(), scratch_.size() / channels_, &odone);
    if (error != nullptr) return std::unexpected(Error(error));
    if (odone == 0) return {};
    out.insert(out.end(), scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(odone * channels_));
  }
}

}  // namespace sayo::audio
