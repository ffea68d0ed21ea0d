// Typing throughput: a 2,000-character mixed text (ASCII, accented Latin, CJK, emoji, line
// breaks) typed by the X11 injector into the GTK probe window, timed from the call until the
// window holds the whole text, which must be exact; once per keyboard layout (us, de, fr, gb),
// set with setxkbmap while the probe window keeps the display's keymap alive.
//
//   chars_per_s  characters (Unicode scalar values) per second; the goal is at least 2,000 on
//                every layout, and every layout within half the speed of us
//   exact        1 when every run delivered the text byte for byte (the goal), else 0
//   keymap_changes  keymap changes per run, as the core keyboard announces them: each makes
//                every client on the display reload its keymap
//
// And a dictated English transcript of 148 and 861 characters (what 10 s and 60 s of speech
// give in bench/latency) on us, split into
//   arrive_ms    the call, until the window received the last character (it stamps the moment)
//   send_ms      the call, until the injector returns: after the window answered a ping sent
//                behind the last key, so a few ms above arrive_ms
// The same 861 characters broken into lines of about 80 (60s_in_lines) send the same keys; the
// difference in arrive_ms is what the GTK text view spends laying its paragraph out again after
// every character, which grows with the paragraph's length.
//
// Needs a desktop: scripts/desktop-env build-bench/bench/bench_typing
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>

#include "paste/paste.hpp"
#include "transcript.hpp"
#include "paste/probe.hpp"

// After the project headers: Xlib's macros clash with them.
#include <X11/XKBlib.h>

namespace sayo::paste {
namespace {

using sayo::bench::mixed_text;
using sayo::bench::transcript_for;

// Counts keymap changes: the server announces each once per keyboard device, so the count is
// that of the device announced most often.
class KeymapChanges {
 public:
  KeymapChanges() : display_(XOpenDisplay(nullptr)) {
    int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!display_ || !XkbQueryExtension(display_, &opcode, &event_, &error, &major, &minor)) return;
    XkbSelectEvents(display_, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
    XSync(display_, False);
  }
  ~KeymapChanges() {
    if (display_) XCloseDisplay(display_);
  }
  int take() {
    if (!display_) return 0;
    XSync(display_, False);
    std::map<unsigned, int> per_device;
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == event_) ++per_device[reinterpret_cast<XkbEvent&>(event).any.device];
    }
    int most = 0;
    for (const auto& [device, count] : per_device) most = std::max(most, count);
    return most;
  }

 private:
  Display* display_;
  int event_ = 0;
};

// The probe window, focused, on `layout`; null (the benchmark skipped) when that cannot be had.
// One window for every case: it also keeps a client connected, so a new layout stays.
test::Probe* probe_on(benchmark::State& state, const char* layout) {
  if (!std::getenv("SAYO_DESKTOP_ENV")) {
    state.SkipWithError("run it under scripts/desktop-env");
    return nullptr;
  }
  static test::Probe probe(SAYO_PROBE_WINDOW);
  if (!probe.ready()) {
    state.SkipWithError("the probe window did not come up focused");
    return nullptr;
  }
  if (std::system((std::string("setxkbmap ") + layout).c_str()) != 0) {
    state.SkipWithError("setxkbmap failed");
    return nullptr;
  }
  return &probe;
}

using Wall = std::chrono::system_clock;

// From `start` to the moment the window received the last character of the text.
double seconds_to_arrival(test::Probe& probe, Wall::time_point start) {
  return std::chrono::duration<double>(probe.arrived_at().value_or(Wall::now()) - start).count();
}

void BM_TypeMixedText(benchmark::State& state, const char* layout) {
  test::Probe* window = probe_on(state, layout);
  if (!window) return;
  test::Probe& probe = *window;
  constexpr std::size_t kChars = 2000;
  const std::string text = mixed_text(kChars);
  auto injector = make_x11_injector();
  KeymapChanges changes;
  changes.take();
  bool exact = true;
  double seconds = 0;
  for (auto _ : state) {
    probe.clear();
    const auto start = Wall::now();
    auto typed = injector->inject(text);
    const std::string got = probe.wait_for(text, std::chrono::seconds(60));
    const double elapsed = seconds_to_arrival(probe, start);
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    exact = exact && typed && got == text;
  }
  state.counters["chars_per_s"] = static_cast<double>(kChars * state.iterations()) / seconds;
  state.counters["exact"] = exact ? 1 : 0;
  state.counters["keymap_changes"] = static_cast<double>(changes.take()) / static_cast<double>(state.iterations());
}
BENCHMARK_CAPTURE(BM_TypeMixedText, us, "us")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TypeMixedText, de, "de")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TypeMixedText, fr, "fr")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TypeMixedText, gb, "gb")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_TypeTranscript(benchmark::State& state, int seconds, bool in_lines) {
  test::Probe* window = probe_on(state, "us");
  if (!window) return;
  test::Probe& probe = *window;
  std::string text = transcript_for(seconds);
  if (in_lines) {
    for (std::size_t at = 80; (at = text.find(' ', at)) != std::string::npos; at += 80) text[at] = '\n';
  }
  auto injector = make_x11_injector();
  std::vector<double> send, arrive;
  bool exact = true;
  for (auto _ : state) {
    probe.clear();
    const auto start = Wall::now();
    auto typed = injector->inject(text);
    const auto sent = Wall::now();
    const std::string got = probe.wait_for(text, std::chrono::seconds(60));
    const double arrival = seconds_to_arrival(probe, start);
    state.SetIterationTime(arrival);
    send.push_back(std::chrono::duration<double, std::milli>(sent - start).count());
    arrive.push_back(arrival * 1000);
    exact = exact && typed && got == text;
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  state.counters["chars"] = static_cast<double>(text.size());
  state.counters["send_ms"] = median(send);
  state.counters["arrive_ms"] = median(arrive);
  state.counters["exact"] = exact ? 1 : 0;
}
BENCHMARK_CAPTURE(BM_TypeTranscript, 10s, 10, false)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TypeTranscript, 60s, 60, false)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TypeTranscript, 60s_in_lines, 60, true)
    ->UseManualTime()
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sayo::paste

BENCHMARK_MAIN();
