// The input-level meter and the sample conversions of the capture. Pure code: a meter belongs
// to one stream and is used by its audio callback only.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace sayo::audio {

// The sample formats an input stream can deliver. Only f32, i16, i32 and u16 are captured.
enum class SampleFormat : std::uint8_t { f32, i16, i32, u16, i8, i64, u8, u32, u64, f64 };

std::string_view format_name(SampleFormat format);  // "F32", "I16", ...
bool is_supported(SampleFormat format);
std::size_t sample_bytes(SampleFormat format);

// Single-precision conversions to float. The 16-bit divisor is 32767, so -32768 lands just
// below -1.
inline float from_i16(std::int16_t x) { return static_cast<float>(x) / 32767.0f; }
inline float from_i32(std::int32_t x) { return static_cast<float>(x) * 4.656612873077393e-10f; }
inline float from_u16(std::uint16_t x) { return (static_cast<float>(x) + -32768.0f) * 3.0517578125e-05f; }

// Samples per level: channels × max(⌊rate / 30⌋, 32), about thirty levels a second.
std::size_t level_window(std::uint32_t sample_rate, std::uint16_t channels);

// Root mean square over whole windows; a window may span several buffers.
class LevelMeter {
 public:
  explicit LevelMeter(std::size_t window) : window_(window == 0 ? 1 : window) {}

  // Adds one sample; answers the level when it completes a window, capped at 1.0.
  std::optional<float> push(float sample) {
    const double x = sample;
    sum_ += x * x;
    if (++count_ < window_) return std::nullopt;
    double rms = std::sqrt(sum_ / static_cast<double>(count_));
    if (!(rms <= 1.0)) rms = 1.0;  // also NaN from non-finite float input, like a float min()
    sum_ = 0;
    count_ = 0;
    return static_cast<float>(rms);
  }

 private:
  std::size_t window_;
  double sum_ = 0;
  std::size_t count_ = 0;
};

}  // namespace sayo::audio
