// Time from Recorder::start to the first captured buffer: opening the default PulseAudio
// source (connect, device lookup, stream set-up) and waiting for its first audio, with a
// virtual microphone fed in real time. start_recorder returns once that buffer arrived, so
// its duration is the figure; the priming budget is 750 ms.
//
// Needs a sound server: scripts/pulse-env build-bench/bench/bench_capture
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "audio/capture.hpp"
#include "capture/pulse/pulse_server.hpp"

namespace sayo::audio {
namespace {

void BM_StartToFirstBuffer(benchmark::State& state) {
  if (!std::getenv("SAYO_PULSE_FIFO")) {
    state.SkipWithError("run it under scripts/pulse-env");
    return;
  }
  test::FifoWriter writer(std::getenv("SAYO_PULSE_FIFO"), 48000, 2, 4);  // silence, in real time
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto recorder = start_recorder(std::nullopt, std::nullopt);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!recorder) {
      state.SkipWithError(recorder.error().debug().c_str());
      return;
    }
    state.PauseTiming();
    (*recorder)->cancel();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartToFirstBuffer)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sayo::audio

BENCHMARK_MAIN();
