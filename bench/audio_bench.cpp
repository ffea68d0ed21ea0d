// Finishing and encoding recorded audio, per minute of 48 kHz stereo speech-like input.
//
//   x_realtime       minutes of audio handled per minute of wall time (higher is better)
//   pct_of_duration  wall time as a percentage of the audio's duration; the goal for finishing
//                    plus encoding one minute is under 2.5 on one core
//   peak_MB_per_min  peak heap above the starting level (the recording's own buffer included),
//                    per recorded minute
//
// The input is fixed (a seeded generator), every benchmark runs single-threaded, one iteration
// per repetition, seven repetitions; read the median rows.
//   build-bench/bench/bench_audio --benchmark_format=console
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "alloc_tracking.hpp"
#include "audio/finish.hpp"
#include "audio/mp3.hpp"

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

std::vector<std::int16_t> finish(std::vector<float> stereo) {
  auto mono = downmix_to_mono(std::move(stereo), 2);
  auto resampled = resample_to_16k(std::move(mono), kRate);
  if (!resampled) std::abort();
  return to_pcm16(*resampled);
}

// Timed regions are measured here too, so the counters are plain numbers.
struct Meter {
  std::chrono::steady_clock::duration busy{};
  std::chrono::steady_clock::time_point start;
  std::int64_t peak = 0;
  void begin() { start = std::chrono::steady_clock::now(); }
  void end() { busy += std::chrono::steady_clock::now() - start; }
};

void report(benchmark::State& state, int minutes, const Meter& meter) {
  const double audio_seconds = 60.0 * minutes * static_cast<double>(state.iterations());
  const double busy_seconds = std::chrono::duration<double>(meter.busy).count();
  state.counters["x_realtime"] = audio_seconds / busy_seconds;
  state.counters["pct_of_duration"] = 100.0 * busy_seconds / audio_seconds;
  state.counters["peak_MB_per_min"] = static_cast<double>(meter.peak) / 1e6 / minutes;
}

// The recorder hands its buffer over by move, so the copy made for each run is not timed but
// does count towards the peak, as the recording's own buffer would.
void BM_Finish(benchmark::State& state) {
  const int minutes = static_cast<int>(state.range(0));
  input(minutes);
  Meter meter;
  for (auto _ : state) {
    state.PauseTiming();
    const std::int64_t base = bench::heap_current();
    bench::heap_reset_peak();
    std::vector<float> recording = input(minutes);
    state.ResumeTiming();
    meter.begin();
    auto pcm = finish(std::move(recording));
    benchmark::DoNotOptimize(pcm.data());
    meter.end();
    state.PauseTiming();
    meter.peak = bench::heap_peak() - base;
    pcm = {};
    state.ResumeTiming();
  }
  report(state, minutes, meter);
}

void BM_EncodeMp3(benchmark::State& state) {
  const int minutes = static_cast<int>(state.range(0));
  const std::vector<std::int16_t> pcm = finish(input(minutes));
  Meter meter;
  for (auto _ : state) {
    state.PauseTiming();
    const std::int64_t base = bench::heap_current();
    bench::heap_reset_peak();
    std::vector<std::int16_t> copy = pcm;
    state.ResumeTiming();
    meter.begin();
    auto segments = encode_mp3(std::move(copy));
    if (!segments) std::abort();
    benchmark::DoNotOptimize(segments->data());
    meter.end();
    state.PauseTiming();
    meter.peak = bench::heap_peak() - base;
    segments = {};
    state.ResumeTiming();
  }
  report(state, minutes, meter);
}

void BM_FinishAndEncode(benchmark::State& state) {
  const int minutes = static_cast<int>(state.range(0));
  input(minutes);
  Meter meter;
  std::size_t mp3_bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::int64_t base = bench::heap_current();
    bench::heap_reset_peak();
    std::vector<float> recording = input(minutes);
    state.ResumeTiming();
    meter.begin();
    auto segments = encode_mp3(finish(std::move(recording)));
    if (!segments) std::abort();
    benchmark::DoNotOptimize(segments->data());
    meter.end();
    state.PauseTiming();
    meter.peak = bench::heap_peak() - base;
    mp3_bytes = 0;
    for (const auto& s : *segments) mp3_bytes += s.size();
    segments = {};
    state.ResumeTiming();
  }
  report(state, minutes, meter);
  state.counters["mp3_kB_per_min"] = static_cast<double>(mp3_bytes) / 1e3 / minutes;
}

void configure(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(7)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_Finish)->Arg(1)->Apply(configure);
BENCHMARK(BM_EncodeMp3)->Arg(1)->Apply(configure);
BENCHMARK(BM_FinishAndEncode)->Arg(1)->Arg(5)->Apply(configure);

}  // namespace
}  // namespace sayo::audio

BENCHMARK_MAIN();
