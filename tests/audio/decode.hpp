// Decoding the MP3 segments a recording gave, for tests (libmpg123).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <mpg123.h>

#include "audio/mp3.hpp"

namespace sayo::audio::test {

// What a decoded stream turned out to be. The defaults stand for "nothing decoded", so a failed
// decode shows up as a rate and a frame count of 0.
struct Decoded {
  long rate = 0;
  int channels = 0;
  int version = -1;
  int layer = 0;
  int bitrate = 0;
  // Starts true and is cleared by the first reading that is not constant 64 kbit/s. It therefore
  // stays true for a stream that gave no samples; check frames as well.
  bool cbr = true;
  std::size_t frames = 0;
  std::vector<float> samples;  // in [-1, 1]
};

struct HandleDeleter {
  void operator()(mpg123_handle* h) const noexcept { mpg123_delete(h); }
};

// Decodes one complete MP3 stream from memory; gapless decoding uses the LAME tag when present.
inline Decoded decode(const Mp3Segment& mp3) {
  Decoded d;
  int err = MPG123_OK;
  std::unique_ptr<mpg123_handle, HandleDeleter> h(mpg123_new(nullptr, &err));
  EXPECT_TRUE(h) << err;
  if (!h) return d;
  mpg123_param(h.get(), MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0);
  // Clears the default formats so that the loop can allow signed 16-bit output alone. The cast of
  // the byte buffer below relies on this.
  mpg123_format_none(h.get());
  for (long rate : {8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L}) {
    mpg123_format(h.get(), rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  }
  EXPECT_EQ(mpg123_open_feed(h.get()), MPG123_OK);
  // The whole stream goes in at once, so a later request for more input means that the end was
  // reached.
  EXPECT_EQ(mpg123_feed(h.get(), mp3.data(), mp3.size()), MPG123_OK);
  unsigned char frame[8192];
  for (;;) {
    std::size_t done = 0;
    const int ret = mpg123_read(h.get(), frame, sizeof frame, &done);
    if (ret == MPG123_NEW_FORMAT) {
      int enc = 0;
      mpg123_getformat(h.get(), &d.rate, &d.channels, &enc);
    }
    const auto* pcm = reinterpret_cast<const std::int16_t*>(frame);
    // done counts bytes, two to a sample. Dividing by 32768 maps -32768 to exactly -1 and 32767 to
    // just under 1.
    for (std::size_t i = 0; i < done / 2; ++i) d.samples.push_back(static_cast<float>(pcm[i]) / 32768.0f);
    if (done > 0) {
      mpg123_frameinfo info{};
      if (mpg123_info(h.get(), &info) == MPG123_OK) {
        d.version = info.version;
        d.layer = info.layer;
        d.bitrate = info.bitrate;
        if (info.vbr != MPG123_CBR || info.bitrate != 64) d.cbr = false;
      }
    }
    // Tested only after the samples are stored, because the final read may deliver some too.
    if (ret == MPG123_NEED_MORE || ret == MPG123_DONE) break;
    if (ret != MPG123_OK && ret != MPG123_NEW_FORMAT) {
      ADD_FAILURE() << "mpg123_read: " << mpg123_plain_strerror(ret);
      break;
    }
  }
  // Samples are interleaved, so frames are samples per channel; the check avoids dividing by zero
  // when no format was seen.
  d.frames = d.channels > 0 ? d.samples.size() / static_cast<std::size_t>(d.channels) : 0;
  return d;
}

}  // namespace sayo::audio::test
