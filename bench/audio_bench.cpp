// Encoding recorded audio while it is recorded, per minute of 48 kHz stereo speech-like input
// fed in the capture's 20 ms buffers.
//
//   BM_WhileRecording  the capture thread's work as the audio arrives (mix down, resample,
//                      encode): x_realtime is minutes of audio per minute of its time;
//                      held_MB is what the recording holds on the heap when it stops (the
//                      MP3 bytes, the encoder's and resampler's fixed state, the capture queue
//                      excluded), mp3_MB the MP3 bytes alone
//   BM_AfterStop       what is left after the stop: the padded last block, the resampler's
//                      drain, the encoder's flush and LAME tag (wall time per stop)
//
// The input is fixed (a seeded generator), every benchmark runs single-threaded, one iteration
// per repetition, seven repetitions; read the median rows.
//   build-bench/bench/bench_audio --benchmark_format=console
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <span>
#include <vector>

#include "alloc_tracking.hpp"
#include "audio/stream.hpp"

namespace sayo::audio {
namespace {

constexpr std::uint32_t kRate = 48000;

// Speech-like stereo: voiced syllables (a glottal harmonic series under three formant bumps,
// pitch gliding between 95 and 220 Hz, about four syllables a second), short pauses, breath
// noise and a quiet room floor. Seeded, so every run sees the same samples.
std::vector<float> speech(double seconds) {
  const std::size_t frames = static_cast<std::size_t>(seconds * kRate);
  std::vector<float> out(frames * 2);
  std::uint32_t seed = 0x5a7e11u;
  auto noise = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / static_cast<double>(1u << 24) * 2.0 - 1.0;
  };
  const double formants[] = {700, 1220, 2600};
  double phase = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double syllable = std::fmod(t * 4.1, 1.0);
    const bool pause = std::fmod(t, 3.7) > 3.2;
    const double envelope = pause ? 0.0 : std::pow(std::sin(std::numbers::pi * syllable), 2);
    const double f0 = 157 + 62 * std::sin(2 * std::numbers::pi * 0.31 * t);
    phase += 2 * std::numbers::pi * f0 / kRate;
    double voiced = 0;
    for (int k = 1; k * f0 < 4000; ++k) {
      double gain = 0;
      for (double f : formants) gain += 1.0 / (1.0 + std::pow((k * f0 - f) / 150.0, 2));
      voiced += gain * std::sin(k * phase) / k;
    }
    const double left = 0.3 * envelope * voiced + 0.02 * envelope * noise() + 0.002 * noise();
    out[2 * i] = static_cast<float>(left);
    out[2 * i + 1] = static_cast<float>(0.9 * left + 0.002 * noise());
  }
  return out;
}

const std::vector<float>& input(int minutes) {
  static std::vector<float> one = speech(60.0);
  static std::vector<std::vector<float>> longer(16);
  if (minutes == 1) return one;
  auto& v = longer[static_cast<std::size_t>(minutes)];
  if (v.empty()) {
    for (int m = 0; m < minutes; ++m) v.insert(v.end(), one.begin(), one.end());
  }
  return v;
}

constexpr std::size_t kBuffer = 2 * kRate / 50;  // 20 ms of stereo

void feed(StreamEncoder& stream, const std::vector<float>& recording) {
  const std::span<const float> all(recording);
  for (std::size_t pos = 0; pos < all.size(); pos += kBuffer) {
    stream.feed(all.subspan(pos, std::min(kBuffer, all.size() - pos)));
  }
}

void BM_WhileRecording(benchmark::State& state) {
  const int minutes = static_cast<int>(state.range(0));
  const std::vector<float>& recording = input(minutes);
  std::chrono::steady_clock::duration busy{};
  double held = 0, mp3 = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::int64_t base = bench::heap_current();
    std::optional<StreamEncoder> stream(std::in_place, kRate, 2);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    feed(*stream, recording);
    busy += std::chrono::steady_clock::now() - start;
    state.PauseTiming();
    held = static_cast<double>(bench::heap_current() - base);
    mp3 = static_cast<double>(stream->mp3_bytes());
    stream.reset();
    state.ResumeTiming();
  }
  const double audio_seconds = 60.0 * minutes * static_cast<double>(state.iterations());
  state.counters["x_realtime"] = audio_seconds / std::chrono::duration<double>(busy).count();
  state.counters["held_MB"] = held / 1e6;
  state.counters["mp3_MB"] = mp3 / 1e6;
}

void BM_AfterStop(benchmark::State& state) {
  const int minutes = static_cast<int>(state.range(0));
  const std::vector<float>& recording = input(minutes);
  std::size_t segments = 0;
  for (auto _ : state) {
    state.PauseTiming();
    StreamEncoder stream(kRate, 2);
    feed(stream, recording);
    // A recording rarely ends on a block: leave a partial one, as a stop would.
    stream.feed(std::span<const float>(recording).first(2 * 700));
    state.ResumeTiming();
    if (!stream.end_input()) std::abort();
    auto closed = stream.close();
    if (!closed) std::abort();
    benchmark::DoNotOptimize(closed->data());
    state.PauseTiming();
    segments = closed->size();
    closed = {};
    state.ResumeTiming();
  }
  state.counters["segments"] = static_cast<double>(segments);
}

void configure(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(7)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_WhileRecording)->Arg(1)->Arg(5)->Apply(configure);
BENCHMARK(BM_AfterStop)->Arg(1)->Arg(5)->Apply(configure);

}  // namespace
}  // namespace sayo::audio

BENCHMARK_MAIN();
