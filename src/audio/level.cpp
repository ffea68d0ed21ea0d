/*
 * Describes the sample formats and sizes the level window, so that on_buffer can step through raw
 * bytes and the meter knows when a level is due.
 */
#include "audio/level.hpp"

#include <algorithm>

namespace sayo::audio {

std::string_view format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::f32: return "F32";
    case SampleFormat::i16: return "I16";
    case SampleFormat::i32: return "I32";
    case SampleFormat::u16: return "U16";
    case SampleFormat::i8: return "I8";
    case SampleFormat::i64: return "I64";
    case SampleFormat::u8: return "U8";
    case SampleFormat::u32: return "U32";
    case SampleFormat::u64: return "U64";
    case SampleFormat::f64: return "F64";
  }
  return "unknown";
}

bool is_supported(SampleFormat format) {
  // Keep in step with the conversion switch in on_buffer: a format accepted here without a case
  // there would be queued as zeros.
  return format == SampleFormat::f32 || format == SampleFormat::i16 || format == SampleFormat::i32 ||
         format == SampleFormat::u16;
}

std::size_t sample_bytes(SampleFormat format) {
  switch (format) {
    case SampleFormat::i8:
    case SampleFormat::u8: return 1;
    case SampleFormat::i16:
    case SampleFormat::u16: return 2;
    case SampleFormat::f32:
    case SampleFormat::i32:
    case SampleFormat::u32: return 4;
    case SampleFormat::i64:
    case SampleFormat::u64:
    case SampleFormat::f64: return 8;
  }
  // Nonzero because on_buffer divides by this width.
  return 1;
}

std::size_t level_window(std::uint32_t sample_rate, std::uint16_t channels) {
  // Stereo at 48000 Hz gives 2 * 1600 = 3200 samples; below 960 Hz the floor of 32 frames applies.
  return static_cast<std::size_t>(channels) * std::max<std::size_t>(sample_rate / 30, 32);
}

}  // namespace sayo::audio
