#include "audio/finish.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "audio/signal.hpp"

namespace sayo::audio {
namespace {

using test::power_at;
using test::rms;
using test::tone;

TEST(Downmix, AveragesWholeFramesAndDropsAPartialOne) {
  struct Case {
    std::vector<float> in;
    std::uint16_t channels;
    std::vector<float> out;
  };
  const Case cases[] = {
      {{0.1f, -0.2f, 0.3f}, 0, {0.1f, -0.2f, 0.3f}},
      {{0.1f, -0.2f, 0.3f}, 1, {0.1f, -0.2f, 0.3f}},
      {{1, 0, 0.5f, 0.5f, -1, 1, 0.25f, 0.75f, 0.9f}, 2, {0.5f, 0.5f, 0.0f, 0.5f}},  // ninth sample dropped
      {{0.3f, 0.6f, 0.9f, 1}, 3, {0.6f}},
      {{0.5f}, 2, {}},
  };
  for (const auto& c : cases) {
    const auto out = downmix_to_mono(c.in, c.channels);
    ASSERT_EQ(out.size(), c.out.size()) << c.channels;
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], c.out[i]) << i;
  }
}

TEST(ToPcm16, ClampsScalesBy32767AndTruncates) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> in = {1.0f, -1.0f, 0.99999f, 1.5f, -2.0f, 0.0f, -0.0f, nan, 0.5f, -0.5f, 1e-6f};
  const std::vector<std::int16_t> want = {32767, -32767, 32766, 32767, -32767, 0, 0, 0, 16383, -16383, 0};
  EXPECT_EQ(to_pcm16(in), want);
}

TEST(Resample, LeavesSixteenKilohertzAndEmptyInputUntouched) {
  const auto samples = tone(440, 16000, 3000);
  auto same = resample_to_16k(samples, 16000);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(*same, samples);
  for (std::uint32_t rate : {0u, 8000u, 48000u}) {
    auto empty = resample_to_16k({}, rate);
    ASSERT_TRUE(empty.has_value()) << rate;
    EXPECT_TRUE(empty->empty());
  }
}

TEST(Resample, ZeroRateFailsWithBuildResampler) {
  auto result = resample_to_16k({0.1f, 0.2f}, 0);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "build resampler");
  EXPECT_GE(result.error().chain().size(), 2u);
}

// Whole 1024-frame blocks go in as they are, a partial last block is padded with zeros, and the
// filter is drained: the output covers every block fed in, nothing held back.
TEST(Resample, OutputCoversEveryBlockFedIn) {
  struct Case {
    std::size_t frames;
    std::uint32_t rate;
  };
  const Case cases[] = {{100, 48000},  {1024, 48000}, {2048, 48000},   {2049, 48000},
                        {3000, 44100}, {4096, 8000},  {48000 * 60 + 7, 48000}, {22050, 22050}};
  for (const auto& c : cases) {
    auto out = resample_to_16k(tone(300, c.rate, c.frames), c.rate);
    ASSERT_TRUE(out.has_value());
    const std::size_t fed = (c.frames + 1023) / 1024 * 1024;
    const double expected = static_cast<double>(fed) * 16000.0 / c.rate;
    EXPECT_NEAR(static_cast<double>(out->size()), expected, 2.0) << c.frames << " at " << c.rate;
  }
}

TEST(Resample, KeepsAOneKilohertzToneAndRemovesWhatWouldFoldBack) {
  // One second at 48 kHz: a 1 kHz tone plus a 12 kHz tone that 16 kHz cannot carry and that
  // would alias to 4 kHz if the filter let it through.
  auto in = tone(1000, 48000, 48000);
  const auto high = tone(12000, 48000, 48000);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] += high[i];
  auto out = resample_to_16k(in, 48000);
  ASSERT_TRUE(out.has_value());
  const std::span<const float> body = std::span<const float>(*out).subspan(1000, 14000);
  const double wanted = power_at(body, 1000, 16000);
  EXPECT_NEAR(wanted, 0.25 * 0.25, 0.25 * 0.25 * 0.05);  // amplitude 0.5 kept
  for (double hz : {4000.0, 2000.0, 3000.0, 5000.0, 7000.0}) {
    EXPECT_LT(power_at(body, hz, 16000), wanted * 1e-8) << hz << " Hz";  // below -80 dB
  }
}

TEST(Resample, KeepsTheEndOfTheRecording) {
  // 3 s of tone at 48 kHz: the last 10 ms of the input must be in the output at full level.
  const std::size_t frames = 48000 * 3;
  auto out = resample_to_16k(tone(500, 48000, frames), 48000);
  ASSERT_TRUE(out.has_value());
  const std::size_t end = 16000 * 3;
  ASSERT_GE(out->size(), end);
  const double level = rms(std::span<const float>(*out).subspan(end - 160, 160));
  EXPECT_NEAR(level, 0.5 / std::sqrt(2.0), 0.02);
  // and it starts in place: the first 10 ms after the filter's ramp are already at level
  EXPECT_NEAR(rms(std::span<const float>(*out).subspan(160, 160)), 0.5 / std::sqrt(2.0), 0.02);
}

}  // namespace
}  // namespace sayo::audio
