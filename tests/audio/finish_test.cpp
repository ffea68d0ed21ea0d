/*
 * Checks the two steps applied to single values before encoding, the mixing of a frame's channels
 * to one sample and the conversion to 16 bits, including negative zero and NaN.
 */
#include "audio/finish.hpp"

#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace sayo::audio {
namespace {

TEST(MixFrame, IsTheMeanOfTheFramesChannels) {
  struct Case {
    std::vector<float> frame;
    float mean;
  };
  const Case cases[] = {
      {{0.1f}, 0.1f}, {{1, 0}, 0.5f}, {{-1, 1}, 0.0f}, {{0.3f, 0.6f, 0.9f}, 0.6f}, {{0.25f, 0.75f}, 0.5f},
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(mix_frame(c.frame.data(), static_cast<std::uint16_t>(c.frame.size())), c.mean);
  }
  const float silent[] = {-0.0f, -0.0f};
  // The sign has to be tested by itself, since -0.0 == 0.0. A sum started from +0.0 would lose it.
  EXPECT_TRUE(std::signbit(mix_frame(silent, 2)));  // summed from negative zero
}

TEST(ToPcm16, ClampsScalesBy32767AndTruncates) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> in = {1.0f, -1.0f, 0.99999f, 1.5f, -2.0f, 0.0f, -0.0f, nan, 0.5f, -0.5f, 1e-6f};
  // Truncation shows in 0.5 * 32767 = 16383.5, which gives 16383, and in 0.99999, which gives
  // 32766. Full scale is symmetric, so -32768 does not occur, and NaN becomes 0.
  const std::vector<std::int16_t> want = {32767, -32767, 32766, 32767, -32767, 0, 0, 0, 16383, -16383, 0};
  for (std::size_t i = 0; i < in.size(); ++i) EXPECT_EQ(to_pcm16(in[i]), want[i]) << in[i];
}

}  // namespace
}  // namespace sayo::audio
