#include "audio/capture.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <thread>
#include <utility>

#include "audio/pulse.hpp"
#include "log/log.hpp"
#include "runtime/task.hpp"

namespace sayo::audio {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kStopPoll = 20ms;
constexpr auto kPrimePoll = 5ms;
// The stream's fragment: short enough for about thirty levels a second.
constexpr pa_usec_t kFragmentUsec = 20'000;

template <typename T>
T load(const unsigned char* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

std::int64_t whole_ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

struct InputConfig {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::f32;
  pa_sample_format_t stream_format = PA_SAMPLE_FLOAT32NE;
};

// A picked source with the connection it was found on; the capture thread builds its stream
// on the same connection.
struct Device {
  std::unique_ptr<pulse::Connection> connection;
  pulse::SourceInfo source;
};

// The capture takes float, signed 16-bit and signed 32-bit samples as the source delivers them;
// for any other source format it asks for float, which the server converts to.
std::expected<InputConfig, std::string> default_config(const pulse::SourceInfo& source) {
  if (!pa_sample_spec_valid(&source.spec)) return std::unexpected(std::string("invalid sample specification"));
  InputConfig config{source.spec.rate, source.spec.channels, SampleFormat::f32, PA_SAMPLE_FLOAT32NE};
  switch (source.spec.format) {
    case PA_SAMPLE_S16NE:
      config.format = SampleFormat::i16;
      config.stream_format = PA_SAMPLE_S16NE;
      break;
    case PA_SAMPLE_S32NE:
      config.format = SampleFormat::i32;
      config.stream_format = PA_SAMPLE_S32NE;
      break;
    default:
      break;
  }
  return config;
}

std::expected<Device, Error> pick_device(const std::optional<std::string>& preferred) {
  auto connection = pulse::Connection::open();
  if (preferred) {
    if (connection) {
      if (auto sources = (*connection)->sources()) {
        if (const pulse::SourceInfo* found = pulse::find_input(*sources, *preferred)) {
          pulse::SourceInfo source = *found;
          return Device{std::move(*connection), std::move(source)};
        }
      }
    }
    log::warn(kLogTarget, "preferred input device not found, falling back to default", {{"requested", *preferred}});
  }
  const std::string no_default(kNoDefaultDevice);
  if (!connection) return std::unexpected(Error(connection.error()).context(no_default));
  auto name = (*connection)->default_source_name();
  if (!name) return std::unexpected(Error(name.error()).context(no_default));
  if (!*name) return std::unexpected(Error(no_default));
  auto source = (*connection)->source(**name);
  if (!source) return std::unexpected(Error(source.error()).context(no_default));
  // With no microphone the server falls back to an output's monitor; that records what the
  // speakers play, not the user.
  if (source->monitor) return std::unexpected(Error("default source " + **name + " is an output monitor").context(no_default));
  return Device{std::move(*connection), std::move(*source)};
}

// How a capture ends: the owner's `stop` wakes the capture thread at once (a stop must not
// wait for the next poll), `discard` tells it the audio is not wanted; `lose` comes from the
// stream's callback when the device or the server went away.
class StopSignal {
 public:
  void raise(bool discard) {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      discard_ = discard_ || discard;
    }
    cv_.notify_all();
  }
  void lose(Clock::time_point when) noexcept {
    {
      std::lock_guard lock(mutex_);
      if (!lost_at_) lost_at_ = when;
    }
    cv_.notify_all();
  }
  // Waits up to `timeout`; true once a stop was raised or the device was lost.
  bool wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [this] { return stop_ || lost_at_; });
  }
  bool discarded() {
    std::lock_guard lock(mutex_);
    return discard_;
  }
  bool raised() {
    std::lock_guard lock(mutex_);
    return stop_;
  }
  std::optional<Clock::time_point> lost_at() {
    std::lock_guard lock(mutex_);
    return lost_at_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool discard_ = false;
  std::optional<Clock::time_point> lost_at_;
};

// What the stream callbacks reach; lives on the capture thread's stack while the stream does.
struct StreamContext {
  pulse::Connection* connection;
  CaptureSink* sink;
  StopSignal* stop;
  std::string source;
  bool releasing = false;  // loop lock held: a deliberate disconnect is no error
};

void on_read(pa_stream* stream, std::size_t, void* data) noexcept {
  auto* ctx = static_cast<StreamContext*>(data);
  while (pa_stream_readable_size(stream) > 0) {
    const void* bytes = nullptr;
    std::size_t size = 0;
    if (pa_stream_peek(stream, &bytes, &size) < 0 || size == 0) break;
    if (bytes) ctx->sink->on_buffer(bytes, size);  // no bytes: a hole in the stream, skipped
    pa_stream_drop(stream);
  }
}

void on_state(pa_stream* stream, void* data) noexcept {
  auto* ctx = static_cast<StreamContext*>(data);
  const pa_stream_state_t state = pa_stream_get_state(stream);
  if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && !ctx->releasing) {
    // The device went away (the stream may not move elsewhere) or the server failed or ended,
    // which fails every stream of the context too. The recording keeps what arrived and ends
    // now: no more audio can come.
    ctx->stop->lose(Clock::now());
    try {
      log::error(kLogTarget, "audio input stream reported an error",
                 {{"err", "StreamFailed(\"" + ctx->connection->last_error() + "\")"}, {"source", ctx->source}});
    } catch (...) {
    }
  }
  ctx->connection->signal();
}

void release(pa_stream* stream, StreamContext& ctx) {
  ctx.releasing = true;
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  const pa_stream_state_t state = pa_stream_get_state(stream);
  if (state == PA_STREAM_READY || state == PA_STREAM_CREATING) pa_stream_disconnect(stream);
}

// The capture thread's work: build the stream, play it, feed the encoder what arrives until
// the stop, release the stream and feed it what was still queued.
std::expected<void, Error> run_stream(pulse::Connection& connection, const pulse::SourceInfo& source,
                                      const InputConfig& config, CaptureSink& sink, StreamEncoder& encoder,
                                      StopSignal& stop, const CaptureFailure& on_failure) {
  if (!is_supported(config.format)) {
    return std::unexpected(Error("unsupported sample format: " + std::string(format_name(config.format))));
  }
  StreamContext ctx{&connection, &sink, &stop, source.name};
  pulse::StreamPtr stream;
  {
    pulse::Connection::Lock lock(connection);
    const pa_sample_spec spec{config.stream_format, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
    const bool own_map = source.channel_map.channels == spec.channels && pa_channel_map_valid(&source.channel_map);
    stream.reset(pa_stream_new(connection.context(), "Sayo recording", &spec, own_map ? &source.channel_map : nullptr));
    if (!stream) return std::unexpected(Error(connection.last_error()).context("build_input_stream"));
    pa_stream_set_read_callback(stream.get(), on_read, &ctx);
    pa_stream_set_state_callback(stream.get(), on_state, &ctx);

    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
    // DONT_MOVE: when the device goes away the stream fails instead of silently recording
    // another source.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    const bool connected = pa_stream_connect_record(stream.get(), source.name.c_str(), &attr, flags) == 0 &&
                           connection.wait(lock, [&] {
                             const pa_stream_state_t s = pa_stream_get_state(stream.get());
                             return s == PA_STREAM_READY || s == PA_STREAM_FAILED || s == PA_STREAM_TERMINATED;
                           }) &&
                           pa_stream_get_state(stream.get()) == PA_STREAM_READY;
    if (!connected) {
      const std::string why = connection.context_ok() && pa_stream_get_state(stream.get()) != PA_STREAM_FAILED
                                  ? std::string("timed out")
                                  : connection.last_error();
      release(stream.get(), ctx);
      stream.reset();
      return std::unexpected(Error(why).context("stream.play"));
    }
  }

  // Encoding can only fail to allocate; the recording then ends as when the queue is full,
  // and the stream is still released before the thread ends.
  std::vector<float> batch;
  auto feed = [&]() noexcept {
    try {
      if (sink.take(batch)) encoder.feed(batch);
      return true;
    } catch (...) {
      return false;
    }
  };
  bool fed = true;
  while (!stop.wait_for(kStopPoll) && !sink.full()) {
    if (!(fed = feed())) break;
  }

  {
    pulse::Connection::Lock lock(connection);
    release(stream.get(), ctx);
    stream.reset();
  }
  auto tell_owner = [&]() noexcept {
    if (!on_failure) return;
    try {
      on_failure();
    } catch (...) {
    }
  };
  if (fed && !sink.full()) {
    if (stop.discarded()) return {};
    if (feed()) {
      // The device went before the owner asked: the recording ends here, with what it has.
      if (stop.lost_at() && !stop.raised()) {
        log::warn(kLogTarget, "the input device went away, ending the recording", {{"source", source.name}});
        tell_owner();
      }
      return {};
    }
    return std::unexpected(Error(std::string(kBufferFull)));
  }
  // Nothing more can be kept: end the recording now, with an error, rather than let it run on
  // with audio missing.
  log::error(kLogTarget, "no memory left to hold the recording, stopping it", {{"source", source.name}});
  tell_owner();
  return std::unexpected(Error(std::string(kBufferFull)));
}

struct CaptureShared {
  CaptureSink sink;
  StopSignal stop;
  // The capture thread's until it is joined, then the recorder's.
  std::optional<StreamEncoder> encoder;
  // Written by the capture thread just before it ends; empty after a crash.
  std::optional<std::expected<void, Error>> outcome;

  CaptureShared(const InputConfig& c, std::optional<LevelSender> levels)
      : sink(c.format, c.sample_rate, c.channels, std::move(levels)), encoder(std::in_place, c.sample_rate, c.channels) {}
};

class PulseRecorder final : public Recorder {
 public:
  PulseRecorder(Clock::time_point started_at, std::shared_ptr<CaptureShared> shared, std::thread thread)
      : started_at_(started_at), shared_(std::move(shared)), thread_(std::move(thread)) {}
  ~PulseRecorder() override { cancel(); }

  Clock::time_point started_at() const override { return started_at_; }
  std::optional<Clock::time_point> lost_at() const override { return shared_->stop.lost_at(); }

  std::expected<StreamEncoder, Error> stop() override {
    shared_->stop.raise(false);
    if (thread_) {
      std::thread thread = std::move(*thread_);
      thread_.reset();
      if (thread.joinable()) thread.join();
      if (!shared_->outcome) return std::unexpected(Error("audio thread panicked"));
      if (!*shared_->outcome) return std::unexpected(shared_->outcome->error());
    }
    if (!shared_->encoder) return std::unexpected(Error("the recording was already handed over"));
    StreamEncoder encoder = std::move(*shared_->encoder);
    shared_->encoder.reset();
    return encoder;
  }

  void cancel() noexcept override {
    shared_->stop.raise(true);
    if (thread_) {
      std::thread thread = std::move(*thread_);
      thread_.reset();
      if (thread.joinable()) thread.join();
    }
    shared_->encoder.reset();
  }

 private:
  Clock::time_point started_at_;
  std::shared_ptr<CaptureShared> shared_;
  std::optional<std::thread> thread_;
};

}  // namespace

CaptureSink::CaptureSink(SampleFormat format, std::uint32_t sample_rate, std::uint16_t channels,
                         std::optional<LevelSender> levels, std::size_t max_samples)
    : format_(format), max_samples_(max_samples), meter_(level_window(sample_rate, channels)), levels_(std::move(levels)) {
  // A second of audio: the capture thread empties the queue every poll, so the callback does
  // not allocate unless that thread falls far behind.
  queue_.reserve(std::min(static_cast<std::size_t>(sample_rate) * channels, max_samples_));
}

void CaptureSink::on_buffer(const void* data, std::size_t bytes) noexcept {
  callbacks_.fetch_add(1, std::memory_order_acq_rel);
  if (!is_supported(format_)) return;
  const std::size_t width = sample_bytes(format_);
  const std::size_t count = bytes / width;
  const auto* p = static_cast<const unsigned char*>(data);
  std::lock_guard lock(mutex_);
  if (full_.load(std::memory_order_relaxed)) return;
  const std::size_t needed = queue_.size() + count;
  if (needed > queue_.capacity()) {
    bool grown = needed <= max_samples_;
    if (grown) {
      try {
        queue_.reserve(std::min(std::max(needed, queue_.capacity() * 2), max_samples_));  // amortised growth
      } catch (...) {
        grown = false;
      }
    }
    if (!grown) {
      full_.store(true, std::memory_order_release);
      return;
    }
  }
  for (std::size_t i = 0; i < count; ++i, p += width) {
    float x = 0;
    switch (format_) {
      case SampleFormat::f32: x = load<float>(p); break;
      case SampleFormat::i16: x = from_i16(load<std::int16_t>(p)); break;
      case SampleFormat::i32: x = from_i32(load<std::int32_t>(p)); break;
      case SampleFormat::u16: x = from_u16(load<std::uint16_t>(p)); break;
      default: break;
    }
    queue_.push_back(x);
    if (auto level = meter_.push(x); level && levels_) {
      try {
        levels_->send(*level);  // nobody listening is fine
      } catch (...) {
      }
    }
  }
}

void CaptureSink::begin() {
  std::lock_guard lock(mutex_);
  queue_.clear();
  begun_ = true;
}

bool CaptureSink::take(std::vector<float>& out) {
  out.clear();
  // Room is made here, on the taking side, so the queue that `out` becomes has as much as the
  // one it replaces.
  std::size_t room = 0;
  {
    std::lock_guard lock(mutex_);
    room = queue_.capacity();
  }
  if (out.capacity() < room) out.reserve(room);
  std::lock_guard lock(mutex_);
  if (!begun_ || queue_.empty()) return false;
  out.swap(queue_);
  return true;
}

std::expected<std::unique_ptr<Recorder>, Error> start_recorder(std::optional<std::string> preferred_device,
                                                               std::optional<LevelSender> levels,
                                                               CaptureFailure on_failure) {
  auto device = pick_device(preferred_device);
  if (!device) return std::unexpected(std::move(device.error()));
  auto config = default_config(device->source);
  if (!config) return std::unexpected(Error(config.error()).context("default input config"));

  auto shared = std::make_shared<CaptureShared>(*config, std::move(levels));
  // std::function needs a copyable body; the thread takes the connection out and releases it
  // itself, so the stream and the connection are gone when the thread is joined.
  auto held = std::make_shared<Device>(std::move(*device));
  auto thread = rt::spawn_joinable_thread("sayo-audio", [held, config = *config, shared,
                                                         on_failure = std::move(on_failure)] {
    std::unique_ptr<pulse::Connection> connection = std::move(held->connection);
    auto outcome =
        run_stream(*connection, held->source, config, shared->sink, *shared->encoder, shared->stop, on_failure);
    connection.reset();
    shared->outcome = std::move(outcome);
  });
  if (!thread) return std::unexpected(Error(thread.error()));

  const auto primed_from = Clock::now();
  while (shared->sink.callbacks() == 0) {
    const auto elapsed = Clock::now() - primed_from;
    if (elapsed >= kPrimeBudget) {
      log::warn(kLogTarget, "audio stream did not prime within budget — starting anyway",
                {{"elapsed_ms", whole_ms(elapsed)}});
      break;
    }
    std::this_thread::sleep_for(kPrimePoll);
  }
  shared->sink.begin();
  log::info(kLogTarget, "audio stream primed", {{"prime_ms", whole_ms(Clock::now() - primed_from)}});
  const auto started_at = Clock::now();
  return std::make_unique<PulseRecorder>(started_at, std::move(shared), std::move(*thread));
}

}  // namespace sayo::audio
