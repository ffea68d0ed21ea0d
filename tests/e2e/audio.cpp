// The virtual microphone's feeder, MP3 decoding and matching a recording to its reference.
#include <fcntl.h>
#include <mpg123.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "e2e/session.hpp"

namespace sayo::e2e {

std::vector<float> read_f32(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The division drops trailing bytes that do not fill a float. A file that cannot be opened
  // yields no bytes and so an empty vector.
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// ---- the feeder ----

namespace {
constexpr std::size_t kBlockFrames = 480;  // 10 ms at 48 kHz
constexpr auto kBlock = 10ms;
}  // namespace

Feeder::Feeder(std::filesystem::path fifo) : fifo_(std::move(fifo)) {
  // The thread sets open_ once it has the FIFO; if its open fails, open_ stays false.
  thread_ = std::thread([this] { loop(); });
  // pulseaudio holds the FIFO's read end from the start, so opening never waits long.
  eventually([this] { return open_.load(); }, 5s, 5ms);
}

Feeder::~Feeder() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

// Takes interleaved stereo and replaces any clip still playing; loop starts the new one at the
// beginning of its next block.
void Feeder::play(std::vector<float> interleaved) {
  std::lock_guard lock(mutex_);
  clip_ = std::move(interleaved);
  position_ = 0;
}

bool Feeder::playing() const {
  std::lock_guard lock(mutex_);
  // loop advances position_ when it copies a block, before writing it, so the last block may still
  // be on its way when this turns false.
  return position_ < clip_.size();
}

std::size_t Feeder::frames_written_by(std::chrono::system_clock::time_point when) const {
  std::lock_guard lock(mutex_);
  // Finds the first entry later than the given time; the one before it holds the frames written by
  // then. With entries at 10 ms (480) and 20 ms (960), asking for 15 ms gives 480, and asking for
  // 5 ms gives 0.
  auto it = std::upper_bound(written_.begin(), written_.end(), when,
                             [](auto time, const auto& entry) { return time < entry.first; });
  return it == written_.begin() ? 0 : std::prev(it)->second;
}

std::optional<std::size_t> Feeder::clip_start() const {
  std::lock_guard lock(mutex_);
  // Counted in frames of the whole feed, silence included, and overwritten when a later clip
  // starts.
  return clip_start_;
}

void Feeder::loop() {
  // The source may be unloaded under the writer (a microphone unplugged): the write fails, and
  // the SIGPIPE it raises stays blocked on this thread.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  // Without blocking, the open fails at once if nobody reads the FIFO, and a full pipe gives
  // EAGAIN below instead of holding up the check of stop_.
  const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  open_ = true;
  std::vector<float> block(kBlockFrames * 2);
  std::size_t total = 0;
  auto next = Clock::now();
  while (!stop_) {
    {
      std::lock_guard lock(mutex_);
      // Silence goes out whenever the clip does not fill the block, so the microphone keeps
      // receiving samples between clips.
      std::fill(block.begin(), block.end(), 0.0f);
      // Sizes and position_ count floats, two per frame. A clip of 1000 floats gives 960 to the
      // first block and 40 to the second, whose other 920 stay zero; after that n is 0.
      const std::size_t n = std::min(block.size(), clip_.size() - std::min(position_, clip_.size()));
      // total still excludes this block, so it is the index of the clip's first frame.
      if (n > 0 && position_ == 0) clip_start_ = total;
      std::copy_n(clip_.begin() + static_cast<std::ptrdiff_t>(std::min(position_, clip_.size())), n, block.begin());
      position_ += n;
    }
    const char* data = reinterpret_cast<const char*>(block.data());
    std::size_t left = block.size() * sizeof(float);
    // The pipe may accept only part of a block; going on from that byte keeps floats and channels
    // aligned.
    while (left > 0 && !stop_) {
      const ssize_t wrote = ::write(fd, data, left);
      if (wrote > 0) {
        data += wrote;
        left -= static_cast<std::size_t>(wrote);
      } else if (wrote < 0 && (errno == EAGAIN || errno == EINTR)) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 100);
      } else {
        // Any other failure gives up the rest of this block; the next round tries again with a new
        // one.
        break;
      }
    }
    total += kBlockFrames;
    {
      std::lock_guard lock(mutex_);
      written_.emplace_back(std::chrono::system_clock::now(), total);
    }
    // Deadlines follow from the previous deadline, not from now, so the time spent writing does
    // not add up to drift.
    next += kBlock;
    const auto now = Clock::now();
    // Far behind after a stall: start again from now rather than sending a burst.
    if (next < now - 200ms) next = now;
    std::this_thread::sleep_until(next);
  }
  ::close(fd);
}

// ---- decoding ----

Decoded decode_mp3(std::string_view bytes) {
  Decoded out;
  // libmpg123 reads whole files best: gapless trimming needs to know where the stream ends.
  char path[] = "/tmp/sayo-e2e-mp3.XXXXXX";
  // mkstemp writes the chosen name into path, which is why it is a writable array.
  const int fd = ::mkstemp(path);
  if (fd < 0) return {0, 0, {}, "mkstemp failed"};
  const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  // Runs on each return below, closing the decoder before deleting its handle and then removing
  // the temporary file.
  struct Cleanup {
    const char* p;
    mpg123_handle* h = nullptr;
    ~Cleanup() {
      if (h) {
        mpg123_close(h);
        mpg123_delete(h);
      }
      ::unlink(p);
    }
  } cleanup{path};
  if (!written) return {0, 0, {}, "write failed"};

  int err = MPG123_OK;
  cleanup.h = mpg123_new(nullptr, &err);
  mpg123_handle* h = cleanup.h;
  if (!h) return {0, 0, {}, mpg123_plain_strerror(err)};
  mpg123_param(h, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0.0);
  // Signed 16-bit at whatever rate and channel count the stream has.
  mpg123_format_none(h);
  // Each rate the library supports is allowed in mono and stereo but in one encoding only, which
  // the cast to 16-bit samples below depends on.
  const long* rates = nullptr;
  std::size_t count = 0;
  mpg123_rates(&rates, &count);
  for (std::size_t i = 0; i < count; ++i) mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  if (mpg123_open(h, path) != MPG123_OK) return {0, 0, {}, mpg123_strerror(h)};
  std::vector<unsigned char> buffer(65536);
  for (;;) {
    std::size_t done = 0;
    const int ret = mpg123_read(h, buffer.data(), buffer.size(), &done);
    const auto* pcm = reinterpret_cast<const std::int16_t*>(buffer.data());
    // Samples are taken before ret is examined, since a read can deliver some along with an end or
    // error status. Dividing by 32768 maps -32768 to -1.0 and 16384 to 0.5.
    for (std::size_t i = 0; i < done / 2; ++i) out.samples.push_back(static_cast<float>(pcm[i]) / 32768.0f);
    if (ret == MPG123_NEW_FORMAT) {
      int encoding = 0;
      mpg123_getformat(h, &out.rate, &out.channels, &encoding);
    } else if (ret == MPG123_DONE) {
      break;
    } else if (ret != MPG123_OK) {
      // Samples decoded before the error stay in the result.
      out.error = mpg123_strerror(h);
      break;
    }
  }
  return out;
}

// ---- matching ----

namespace {

constexpr std::size_t kFrame = 160;  // 10 ms at 16 kHz

// Gives the RMS level of each whole frame. A partial frame at the end is dropped: 400 samples give
// two values.
std::vector<double> envelope(const std::vector<float>& x) {
  std::vector<double> e(x.size() / kFrame);
  for (std::size_t i = 0; i < e.size(); ++i) {
    double sum = 0;
    for (std::size_t k = 0; k < kFrame; ++k) sum += static_cast<double>(x[i * kFrame + k]) * x[i * kFrame + k];
    e[i] = std::sqrt(sum / kFrame);
  }
  return e;
}

}  // namespace

// Finds the lag, in samples, at which reference[k] best lines up with recording[k + lag].
// Comparing levels frame by frame first leaves only 641 lags for the costly pass over samples.
// Both inputs need the same rate and a single channel.
Match best_match(const std::vector<float>& recording, const std::vector<float>& reference) {
  const auto er = envelope(recording);
  const auto es = envelope(reference);
  if (er.empty() || es.empty()) return {};

  // The reference's voiced span: frames above 5 % of its loudest frame.
  const double peak = *std::max_element(es.begin(), es.end());
  std::size_t first = 0, last = es.size();
  while (first < es.size() && es[first] < 0.05 * peak) ++first;
  while (last > first && es[last - 1] < 0.05 * peak) --last;
  if (first >= last) return {};

  // Coarse: the envelopes, frame by frame.
  auto mean = [](const std::vector<double>& v, std::size_t a, std::size_t b) {
    double s = 0;
    for (std::size_t i = a; i < b; ++i) s += v[i];
    return s / static_cast<double>(b - a);
  };
  // Levels are never negative, so without removing the means any two loud stretches would seem to
  // correlate.
  const double ms = mean(es, first, last);
  const double mr = mean(er, 0, er.size());
  long best_frame = 0;
  double best_score = -1e300;
  // With a voiced span of frames 20 to 100 and a recording of 150, the lags run from -20 to 50. A
  // recording shorter than the span gets no coarse lag tried, and best_frame stays 0.
  const long frames_r = static_cast<long>(er.size());
  // The whole voiced span must lie within the recording: a short overlap at an edge could
  // correlate well by chance.
  for (long lag = -static_cast<long>(first); lag <= frames_r - static_cast<long>(last); ++lag) {
    double s = 0, ns = 0, nr = 0;
    for (std::size_t j = first; j < last; ++j) {
      const long i = static_cast<long>(j) + lag;
      if (i < 0 || i >= frames_r) continue;
      const double a = es[j] - ms, b = er[static_cast<std::size_t>(i)] - mr;
      s += a * b;
      ns += a * a;
      nr += b * b;
    }
    // Dividing by both energies makes the score independent of volume; a flat stretch has none and
    // scores -1.
    const double score = ns > 0 && nr > 0 ? s / std::sqrt(ns * nr) : -1;
    if (score > best_score) {
      best_score = score;
      best_frame = lag;
    }
  }

  // Fine: the samples, within two frames of the coarse lag.
  const std::size_t a = first * kFrame, b = last * kFrame;
  const long n_r = static_cast<long>(recording.size());
  // -2 lies below any correlation, so the first lag tried replaces it.
  Match best{0, -2};
  for (long lag = best_frame * static_cast<long>(kFrame) - 2 * static_cast<long>(kFrame);
       lag <= best_frame * static_cast<long>(kFrame) + 2 * static_cast<long>(kFrame); ++lag) {
    double s = 0, ns = 0, nr = 0;
    for (std::size_t k = a; k < b; ++k) {
      const long i = static_cast<long>(k) + lag;
      // The two extra frames on either side can push the span past an end of the recording; those
      // samples count in none of the sums.
      if (i < 0 || i >= n_r) continue;
      const double x = reference[k], y = recording[static_cast<std::size_t>(i)];
      s += x * y;
      ns += x * x;
      nr += y * y;
    }
    const double c = ns > 0 && nr > 0 ? s / std::sqrt(ns * nr) : 0;
    if (c > best.correlation) best = {lag, c};
  }
  return best;
}

}  // namespace sayo::e2e
