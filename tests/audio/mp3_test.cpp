/*
 * Encodes made-up recordings through StreamEncoder and decodes the segments again to compare
 * length, format and level with the input. The failure test sends its samples through the same
 * helper but swaps in a table of LAME functions that can be told to fail. That table is steered by
 * global variables, because its lambdas capture nothing. They have to be set before each encode
 * and put back afterwards.
 */
#include "audio/stream.hpp"

#include <cmath>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "audio/mp3_lame.hpp"
#include "audio/decode.hpp"
#include "audio/signal.hpp"

namespace sayo::audio {
namespace {

using test::decode;
using test::Decoded;

// 16 kHz mono samples, exactly representable in 16 bits, so the decoded level can be compared.
std::vector<float> speechlike(std::size_t n) {
  // A 220 Hz voice with harmonics, swelling like syllables, ending at full level.
  std::vector<float> x(n);
  // The envelope swings between 0.2 and 1.0 four times a second. Even if all six harmonics peaked
  // together the level would be 0.25 * 2.45, about 0.61, so the signal cannot clip.
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    const double env = 0.6 + 0.4 * std::sin(2 * 3.141592653589793 * 4 * t);
    double v = 0;
    for (int k = 1; k <= 6; ++k) v += std::sin(2 * 3.141592653589793 * 220 * k * t) / k;
    x[i] = std::round(static_cast<float>(0.25 * env * v) * 32767.0f) / 32767.0f;
  }
  return x;
}

// Feeds everything in one call. Failures are seen only in what close returns, as feed's own
// outcome is not looked at.
std::expected<std::vector<Mp3Segment>, Error> encode(const std::vector<float>& pcm,
                                                     std::size_t segment_samples = kMaxSegmentSamples,
                                                     const detail::LameApi& lame = detail::kLame) {
  StreamEncoder stream(16000, 1, segment_samples, lame);
  stream.feed(pcm);
  return stream.close();
}

TEST(EncodeMp3, NoSamplesGiveNoSegments) {
  auto segments = encode({});
  ASSERT_TRUE(segments.has_value());
  EXPECT_TRUE(segments->empty());
}

// The end of a recording must survive: the whole input duration decodes back, as 16 kHz mono
// MPEG-2 layer III at a constant 64 kbit/s.
TEST(EncodeMp3, RoundTripKeepsTheWholeRecording) {
  // None of these lengths is a multiple of the 576 samples in an MPEG-2 layer III frame, so an
  // exact match depends on the padding being trimmed by way of the LAME tag.
  for (std::size_t n : {std::size_t{80'000}, std::size_t{88'123}, std::size_t{1'000}}) {
    const auto pcm = speechlike(n);
    auto segments = encode(pcm);
    ASSERT_TRUE(segments.has_value());
    ASSERT_EQ(segments->size(), 1u);
    const Decoded d = decode(segments->front());
    EXPECT_EQ(d.rate, 16000);
    EXPECT_EQ(d.channels, 1);
    EXPECT_EQ(d.version, MPG123_2_0);
    EXPECT_EQ(d.layer, 3);
    EXPECT_EQ(d.bitrate, 64);
    EXPECT_TRUE(d.cbr);
    EXPECT_EQ(d.frames, n) << "decoded length differs from the recording";
    // Too short an output has already been reported and might not hold the 800 samples taken
    // below. The 1,000-sample input is checked for length only.
    if (d.frames < n || n < 16000) continue;
    // The last 50 ms carry the signal at its level.
    std::vector<float> out_tail(d.samples.end() - 800, d.samples.end());
    const double want = test::rms(std::span<const float>(pcm).last(800));
    // Lossy coding changes the waveform, so the level is compared, with 20% allowed either way.
    EXPECT_NEAR(test::rms(out_tail), want, want * 0.2);
  }
}

TEST(EncodeMp3, EachSegmentIsACompleteStream) {
  const auto pcm = speechlike(32'001);
  auto segments = encode(pcm, 16'000);
  ASSERT_TRUE(segments.has_value());
  ASSERT_EQ(segments->size(), 3u);
  // 32,001 samples cut at 16,000 leave one for the last segment. Each segment is decoded by
  // itself, so even that single sample needs a stream and tag of its own.
  const std::size_t lengths[] = {16'000, 16'000, 1};
  for (std::size_t i = 0; i < 3; ++i) {
    const Decoded d = decode((*segments)[i]);
    EXPECT_EQ(d.rate, 16000) << i;
    EXPECT_EQ(d.frames, lengths[i]) << i;
  }
}

// --- failures: any LAME step failing gives "encode segment" and closes the encoder ---

int g_closes = 0;
// The step to fail, numbered from 0 in the order of the table below; -1 matches none and lets all
// calls through.
int g_fail_step = -1;
int g_fail_code = 0;

// The real result is an argument, so the LAME call has already run by the time its code is
// replaced.
int fail_or(int step, int real) { return step == g_fail_step ? g_fail_code : real; }

// Entries are matched to the fields of LameApi by position. Step 0 differs from the rest: it
// returns null without creating an encoder. Fetching the tag is passed straight through and has no
// step number.
const detail::LameApi kFailing = {
    [] { return g_fail_step == 0 ? static_cast<lame_global_flags*>(nullptr) : lame_init(); },
    [](lame_global_flags* g, int v) { return fail_or(1, lame_set_num_channels(g, v)); },
    [](lame_global_flags* g, int v) { return fail_or(2, lame_set_in_samplerate(g, v)); },
    [](lame_global_flags* g, int v) { return fail_or(3, lame_set_brate(g, v)); },
    [](lame_global_flags* g, int v) { return fail_or(4, lame_set_quality(g, v)); },
    [](lame_global_flags* g) { return fail_or(5, lame_init_params(g)); },
    [](lame_global_flags* g, const short* l, const short* r, int n, unsigned char* b, int s) {
      return fail_or(6, lame_encode_buffer(g, l, r, n, b, s));
    },
    [](lame_global_flags* g, unsigned char* b, int s) { return fail_or(7, lame_encode_flush(g, b, s)); },
    lame_get_lametag_frame,
    [](lame_global_flags* g) {
      // Counts the call and still closes the encoder, so the forced failures do not leak it.
      ++g_closes;
      return lame_close(g);
    },
};

TEST(EncodeMp3, EveryFailingStepReadsEncodeSegment) {
  struct Case {
    int step;
    int code;
    std::string inner;
  };
  // The same code can read differently by step: -1 is a generic error from a setter but a small
  // buffer from encoding. Codes without a text, such as -99 and -7, appear as the bare number.
  const Case cases[] = {
      {0, 0, "lame builder init failed"},
      {1, -1, "lame set_num_channels: generic error"},
      {2, -12, "lame set_sample_rate: bad sample frequency"},
      {3, -11, "lame set_brate: bad bit rate"},
      {4, -10, "lame set_quality: out of memory"},
      {5, -13, "lame build: internal error"},
      {5, -99, "lame build: -99"},
      {6, -1, "lame encode: output buffer too small"},
      {6, -3, "lame encode: parameters not initialised"},
      {7, -4, "lame flush: psycho-acoustic failure"},
      {7, -7, "lame flush: -7"},
  };
  const auto pcm = speechlike(20'000);
  for (const auto& c : cases) {
    g_closes = 0;
    g_fail_step = c.step;
    g_fail_code = c.code;
    // The segment size equals the input length, so a single encoder is at work and one close is
    // the right count.
    auto result = encode(pcm, 20'000, kFailing);
    ASSERT_FALSE(result.has_value()) << c.inner;
    EXPECT_EQ(result.error().message(), "encode segment");
    ASSERT_EQ(result.error().chain().size(), 2u);
    // The chain runs from the outermost message to the cause, so the LAME text is at index 1.
    EXPECT_EQ(result.error().chain()[1], c.inner);
    // When creation itself fails there is no encoder to close; after any later step it must be
    // closed exactly once.
    EXPECT_EQ(g_closes, c.step == 0 ? 0 : 1) << c.inner;
  }
  // The variable outlives the test, so the table is set back to passing every call through.
  g_fail_step = -1;
}

}  // namespace
}  // namespace sayo::audio
