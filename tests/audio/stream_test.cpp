// The streaming encoder against the batch reference: fed in capture-sized buffers, it must give
// the very bytes of finishing and encoding the whole recording at once.
#include "audio/stream.hpp"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "audio/batch.hpp"

namespace sayo::audio {
namespace {

// Speech-like and deterministic: a gliding voiced tone with a syllable envelope and some noise,
// different on each channel.
std::vector<float> recording(std::size_t frames, std::uint32_t rate, std::uint16_t channels) {
  std::vector<float> out(frames * channels);
  std::uint32_t seed = 0x5eed;
  double phase = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    phase += 2 * 3.141592653589793 * (160 + 60 * std::sin(2 * 3.141592653589793 * 0.3 * t)) / rate;
    const double env = std::pow(std::sin(3.141592653589793 * std::fmod(t * 4, 1.0)), 2);
    for (std::uint16_t c = 0; c < channels; ++c) {
      seed = seed * 1664525u + 1013904223u;
      const double noise = static_cast<double>(seed >> 8) / (1u << 24) - 0.5;
      out[i * channels + c] =
          static_cast<float>(0.4 * env * (std::sin(phase) + 0.3 * std::sin(3 * phase + c)) + 0.02 * noise);
    }
  }
  return out;
}

// Feeds the samples in buffers of the given sizes, over and over, as a capture would.
StreamEncoder streamed(const std::vector<float>& samples, std::uint32_t rate, std::uint16_t channels,
                       std::size_t segment_samples, const std::vector<std::size_t>& buffers) {
  StreamEncoder stream(rate, channels, segment_samples);
  std::span<const float> rest(samples);
  for (std::size_t i = 0; !rest.empty(); ++i) {
    const std::size_t n = std::min(rest.size(), buffers[i % buffers.size()]);
    stream.feed(rest.first(n));
    rest = rest.subspan(n);
  }
  return stream;
}

TEST(StreamEncoder, GivesTheBatchPathsBytesForEveryLengthRateAndSegmentBound) {
  struct Case {
    std::size_t frames;
    std::uint32_t rate;
    std::uint16_t channels;
    std::size_t segment_samples;
    std::vector<std::size_t> buffers;  // interleaved samples per feed
    std::size_t segments;
  };
  const std::size_t whole = kMaxSegmentSamples;
  const Case cases[] = {
      {48000 * 6 + 17, 48000, 2, whole, {1920}, 1},             // 20 ms buffers of a stereo microphone
      {44100 * 5, 44100, 2, whole, {1763, 2, 1, 3001}, 1},      // frames split across buffers
      {16000 * 5 + 3, 16000, 1, whole, {320, 7}, 1},            // no resampling
      {16000 * 3, 16000, 2, whole, {641}, 1},                   // mixed down only
      {48000 * 7, 48000, 1, 40'000, {960, 5000}, 3},            // across the segment bound
      {32000, 16000, 1, 16'000, {320}, 2},                      // the bound met exactly
      {32001, 16000, 1, 16'000, {320}, 3},                      // ... and one sample more
      {2048, 48000, 1, whole, {2048}, 1},                       // whole blocks only
      {2049, 48000, 1, whole, {1}, 1},                          // one sample into a padded block
      {100, 48000, 1, whole, {100}, 1},                         // shorter than a block
      {22050 * 4 + 1, 22050, 3, 30'000, {999}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.frames) + " frames at " + std::to_string(c.rate) + " Hz, " +
                 std::to_string(c.channels) + " channels, segments of " + std::to_string(c.segment_samples));
    const auto samples = recording(c.frames, c.rate, c.channels);
    auto want = test::batch_encode(samples, c.rate, c.channels, c.segment_samples);
    ASSERT_TRUE(want.has_value());
    StreamEncoder stream = streamed(samples, c.rate, c.channels, c.segment_samples, c.buffers);
    EXPECT_EQ(stream.frames_in(), c.frames);
    ASSERT_TRUE(stream.end_input().has_value());
    auto got = stream.close();
    ASSERT_TRUE(got.has_value()) << got.error().debug();
    ASSERT_EQ(got->size(), c.segments);
    ASSERT_EQ(want->size(), c.segments);
    for (std::size_t i = 0; i < c.segments; ++i) {
      EXPECT_EQ((*got)[i].size(), (*want)[i].size()) << "segment " << i;
      EXPECT_TRUE((*got)[i] == (*want)[i]) << "segment " << i << " differs";
    }
  }
}

// While recording, the stream holds MP3 bytes: about 8 kB per second at 64 kbit/s, never the
// samples themselves.
TEST(StreamEncoder, HoldsOnlyMp3BytesWhileFed) {
  StreamEncoder stream(48000, 2);
  const auto second = recording(48000, 48000, 2);
  for (int s = 0; s < 20; ++s) stream.feed(second);
  EXPECT_GT(stream.mp3_bytes(), 20u * 7'000);
  EXPECT_LT(stream.mp3_bytes(), 20u * 8'100);
}

TEST(StreamEncoder, NothingOrLessThanAFrameGivesNoSegments) {
  for (const std::vector<float>& input : {std::vector<float>{}, std::vector<float>{0.5f}}) {
    StreamEncoder stream(44100, 2);
    stream.feed(input);
    ASSERT_TRUE(stream.end_input().has_value());
    auto segments = stream.close();
    ASSERT_TRUE(segments.has_value());
    EXPECT_TRUE(segments->empty());
  }
}

// A zero rate fails only once there is audio to resample, and then as the finishing step does.
TEST(StreamEncoder, ZeroRateFailsWithBuildResampler) {
  StreamEncoder empty(0, 1);
  EXPECT_TRUE(empty.end_input().has_value());
  StreamEncoder some(0, 1);
  some.feed(std::vector<float>{0.1f, 0.2f});
  auto ended = some.end_input();
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error().message(), "build resampler");
  EXPECT_GE(ended.error().chain().size(), 2u);
  auto closed = some.close();
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().message(), "build resampler");
}

// Input after the end is ignored: the stream closes exactly what the recording held.
TEST(StreamEncoder, InputAfterTheEndIsIgnored) {
  const auto samples = recording(16000 * 2, 16000, 1);
  StreamEncoder stream(16000, 1);
  stream.feed(samples);
  ASSERT_TRUE(stream.end_input().has_value());
  stream.feed(samples);
  EXPECT_EQ(stream.frames_in(), samples.size());
  auto got = stream.close();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, *test::batch_encode(samples, 16000, 1));
}

}  // namespace
}  // namespace sayo::audio
