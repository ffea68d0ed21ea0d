/*
 * Pins down the numeric contract of capture: how raw device samples become floats, how floats
 * become meter levels, and how the sink does both while storing audio. The first tests check the
 * window size, sample scaling and format table on their own, then the level meter sample by
 * sample. The sink tests push raw bytes through on_buffer and read the result back with take(),
 * which also empties the sink. The stereo case joins the parts, since its 30 levels depend on the
 * window size, the conversion and the meter together.
 */
#include "audio/level.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "audio/capture.hpp"
#include "runtime/broadcast.hpp"

namespace sayo::audio {
namespace {

TEST(LevelWindow, IsChannelsTimesAThirtiethOfTheRateWithAFloorOf32Frames) {
  struct Case {
    std::uint32_t rate;
    std::uint16_t channels;
    std::size_t window;
  };
  // 16000 / 30 is 533.3 and is cut to 533. 500 / 30 would be 16, so the floor of 32 applies. The
  // floor counts frames, so a rate of 0 with two channels gives 64 samples.
  const Case cases[] = {{48000, 2, 3200}, {16000, 1, 533}, {44100, 2, 2940}, {960, 1, 32}, {500, 1, 32}, {0, 2, 64}};
  for (const auto& c : cases) EXPECT_EQ(level_window(c.rate, c.channels), c.window) << c.rate << " Hz " << c.channels;
}

TEST(SampleConversion, FollowsEachFormatsScale) {
  EXPECT_EQ(from_i16(32767), 1.0f);
  // Signed 16-bit samples are divided by 32767, so full scale is exactly 1 and the lowest value
  // overshoots -1. The 32-bit and unsigned formats divide by a power of two instead, reaching -1
  // exactly.
  EXPECT_FLOAT_EQ(from_i16(-32768), -32768.0f / 32767.0f);  // just below -1
  EXPECT_LT(from_i16(-32768), -1.0f);
  EXPECT_EQ(from_i16(0), 0.0f);
  EXPECT_EQ(from_i32(std::numeric_limits<std::int32_t>::min()), -1.0f);
  EXPECT_EQ(from_i32(1 << 30), 0.5f);
  EXPECT_EQ(from_u16(32768), 0.0f);
  EXPECT_EQ(from_u16(0), -1.0f);
  EXPECT_EQ(from_u16(65535), 32767.0f / 32768.0f);
}

TEST(SampleFormat, OnlyFourFormatsAreCapturedAndEveryOneHasItsName) {
  const std::pair<SampleFormat, std::string_view> names[] = {
      {SampleFormat::f32, "F32"}, {SampleFormat::i16, "I16"}, {SampleFormat::i32, "I32"}, {SampleFormat::u16, "U16"},
      {SampleFormat::i8, "I8"},   {SampleFormat::i64, "I64"}, {SampleFormat::u8, "U8"},   {SampleFormat::u32, "U32"},
      {SampleFormat::u64, "U64"}, {SampleFormat::f64, "F64"}};
  int supported = 0;
  for (auto [format, name] : names) {
    EXPECT_EQ(format_name(format), name);
    supported += is_supported(format) ? 1 : 0;
  }
  // A format added to is_supported changes this count.
  EXPECT_EQ(supported, 4);
}

TEST(LevelMeter, ReportsCappedRmsPerWindowAcrossCalls) {
  LevelMeter meter(4);
  std::vector<float> levels;
  // A window that spans two "buffers", then one above full scale, then NaN and infinity.
  for (float x : {0.5f, -0.5f}) EXPECT_FALSE(meter.push(x));
  // The first two values complete the window begun above, giving 0.5. The next four have an RMS of
  // 2, capped to 1.
  for (float x : {0.5f, -0.5f, 2.0f, 2.0f, -2.0f, 2.0f, 0.0f, 0.0f, 0.0f, 0.0f}) {
    if (auto level = meter.push(x)) levels.push_back(*level);
  }
  // Non-finite input must still yield a level in range, here 1 and not NaN.
  for (float x : {std::numeric_limits<float>::infinity(), 0.0f, 0.0f, std::nanf("")}) {
    if (auto level = meter.push(x)) levels.push_back(*level);
  }
  EXPECT_EQ(levels, (std::vector<float>{0.5f, 1.0f, 0.0f, 1.0f}));
}

std::vector<unsigned char> bytes_of(const auto& samples) {
  std::vector<unsigned char> out(samples.size() * sizeof(samples[0]));
  std::memcpy(out.data(), samples.data(), out.size());
  return out;
}

TEST(CaptureSink, ConvertsAndStoresEveryBufferInOrder) {
  CaptureSink sink(SampleFormat::i16, 48000, 2, std::nullopt);
  const std::vector<std::int16_t> a{-32768, 32767, 0};
  const std::vector<std::int16_t> b{16384};
  auto first = bytes_of(a);
  first.push_back(0x7f);  // half a sample: ignored
  sink.on_buffer(first.data(), first.size());
  // The temporary vector lives until the end of this statement, so its pointer is valid throughout
  // the call. The odd byte before it is not carried over, or this sample would be decoded
  // misaligned.
  sink.on_buffer(bytes_of(b).data(), 2);
  EXPECT_EQ(sink.callbacks(), 2u);
  const auto samples = sink.take();
  ASSERT_EQ(samples.size(), 4u);
  EXPECT_EQ(samples[0], from_i16(-32768));
  EXPECT_EQ(samples[1], 1.0f);
  EXPECT_EQ(samples[2], 0.0f);
  EXPECT_EQ(samples[3], 16384.0f / 32767.0f);
  EXPECT_TRUE(sink.take().empty());
}

TEST(CaptureSink, ClearDropsWhatArrivedButKeepsCountingCallbacks) {
  CaptureSink sink(SampleFormat::f32, 16000, 1, std::nullopt);
  const std::vector<float> primed{0.1f, 0.2f};
  const std::vector<float> kept{0.3f};
  sink.on_buffer(primed.data(), 8);
  sink.clear();
  sink.on_buffer(kept.data(), 4);
  EXPECT_EQ(sink.take(), kept);
  EXPECT_EQ(sink.callbacks(), 2u);
}

TEST(CaptureSink, StereoAt48kHzPublishesThirtyLevelsPerSecondOfAudio) {
  auto [tx, rx] = rt::broadcast<float>(128);
  // A window is 3200 samples, so 96000 samples make 30 levels, well within the channel's 128
  // slots.
  CaptureSink sink(SampleFormat::f32, 48000, 2, tx);
  // One second of full-scale square wave in 10 ms buffers (960 samples, so windows span buffers).
  std::vector<float> buffer(960);
  // Both channels of a frame share a sign that flips every frame. Each sample has magnitude 1, so
  // the RMS is 1 wherever a window starts.
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = (i / 2) % 2 ? 1.0f : -1.0f;
  for (int i = 0; i < 100; ++i) sink.on_buffer(buffer.data(), buffer.size() * sizeof(float));
  int levels = 0;
  while (auto level = rx.try_recv()) {
    EXPECT_EQ(*level, 1.0f);
    ++levels;
  }
  EXPECT_EQ(levels, 30);
  EXPECT_EQ(sink.take().size(), 96000u);
}

// A buffer that cannot grow refuses whole buffers from then on, so what it kept has no gap,
// and says so; the capture thread then ends the recording with kBufferFull.
TEST(CaptureSink, BufferThatCannotGrowIsFullInsteadOfDroppingAudio) {
  // The last argument limits the stored samples, counted across channels, not bytes.
  CaptureSink sink(SampleFormat::f32, 16000, 1, std::nullopt, 5);
  const std::vector<float> a{0.1f, 0.2f, 0.3f};
  const std::vector<float> b{0.4f, 0.5f, 0.6f};
  const std::vector<float> c{0.7f};
  sink.on_buffer(a.data(), a.size() * sizeof(float));
  EXPECT_FALSE(sink.full());
  sink.on_buffer(b.data(), b.size() * sizeof(float));  // would make 6 of at most 5
  EXPECT_TRUE(sink.full());
  sink.on_buffer(c.data(), c.size() * sizeof(float));  // fits, but would follow a gap
  EXPECT_EQ(sink.take(), a);
  // Refused buffers still count as callbacks.
  EXPECT_EQ(sink.callbacks(), 3u);
}

TEST(CaptureSink, UnsupportedFormatStoresNothing) {
  CaptureSink sink(SampleFormat::u8, 8000, 1, std::nullopt);
  const unsigned char data[4] = {1, 2, 3, 4};
  sink.on_buffer(data, sizeof data);
  EXPECT_TRUE(sink.take().empty());
}

}  // namespace
}  // namespace sayo::audio
