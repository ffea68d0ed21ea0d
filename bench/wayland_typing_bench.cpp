// Typing throughput on Wayland: a 2,000-character mixed text (the one bench_typing types on X11)
// and 300 and 2,000 characters of English (every one on the layout) typed into a native Wayland
// GTK probe window, timed from the call until the window holds the whole text, which must be exact.
// Run it on the compositor whose typist it measures:
//   scripts/sway-env build/bench/bench_typing_wayland     the virtual keyboard (sway)
//   scripts/wayland-env build/bench/bench_typing_wayland  the RemoteDesktop portal (KWin)
//
//   chars_per_s  characters (Unicode scalar values) per second; the goal is at least 2,000 for
//                text the layout has
//   exact        1 when every run delivered the text byte for byte
//   pastes       pastes per run, as the window saw them (RemoteDesktop: one for a text with
//                anything the layout lacks or a lock would change, none for any other; the
//                virtual keyboard: none)
//   keys_after_paste  keys that typed a character after a paste, per run (must be 0)
//   lacking      1 when the session's layout lacks a character of the text, or types it
//                differently under some lock (RemoteDesktop)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "paste/compositor_keymap.hpp"
#include "paste/keysyms.hpp"
#include "paste/layout_keys.hpp"
#include "paste/probe.hpp"
#include "paste/remote_desktop.hpp"
#include "transcript.hpp"

namespace sayo::paste {
namespace {

using sayo::bench::mixed_text;
using Wall = std::chrono::system_clock;

std::string where() {
  const char* env = std::getenv("SAYO_WAYLAND_ENV");
  return env ? env : "";
}

struct Rig {
  std::shared_ptr<TextInjector> injector;
  std::shared_ptr<WaylandClipboard> clipboard;  // on KWin
  std::string error;
};

// The typist of the session the bench runs in, made once.
Rig& rig() {
  static Rig made = [] {
    Rig r;
    if (where() == "sway") {
      auto keyboard = open_virtual_keyboard({});
      if (keyboard) r.injector = *keyboard;
      else r.error = keyboard.error();
    } else if (where() == "kwin") {
      auto portal = display::Portal::open();
      auto clipboard = WaylandClipboard::open({});
      if (!portal || !clipboard) {
        r.error = "no portal or no data-control clipboard";
        return r;
      }
      RemoteDesktopOptions options;
      options.portal = *portal;
      options.clipboard = r.clipboard = *clipboard;
      auto typing = RemoteDesktopTyping::open(std::move(options));
      if (typing) r.injector = *typing;
      else r.error = typing.error();
    } else {
      r.error = "run it under scripts/sway-env or scripts/wayland-env";
    }
    return r;
  }();
  return made;
}

test::Probe* probe_for(benchmark::State& state) {
  Rig& r = rig();
  if (!r.injector) {
    state.SkipWithError(r.error.c_str());
    return nullptr;
  }
  static test::Probe probe(SAYO_PROBE_WINDOW, test::Probe::Display::wayland);
  if (!probe.ready()) {
    state.SkipWithError("the probe window did not come up focused");
    return nullptr;
  }
  return &probe;
}

// Whether the session's layout (its first) lacks a character of `text`, or types it differently
// under some lock.
double layout_lacks(const std::string& text) {
  auto keymap = CompositorKeymap::open({});
  if (!keymap || !(*keymap)->keymap()) return 0;
  const LayoutKeys keys = read_layout_keys((*keymap)->keymap(), 0);
  const auto syms = keysyms_for_text(text);
  return std::any_of(syms.begin(), syms.end(), [&](unsigned long sym) {
    const auto place = keys.places.find(sym);
    return place == keys.places.end() || !place->second.same_under_locks;
  });
}

void BM_Type(benchmark::State& state, std::string text) {
  test::Probe* window = probe_for(state);
  if (!window) return;
  test::Probe& probe = *window;
  Rig& r = rig();
  std::size_t chars = 0;
  for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
  bool exact = true;
  double seconds = 0;
  double pastes = 0;
  double keys_after_paste = 0;
  // The first text opens the portal session (or sends the first keymap): not timed. It must
  // have arrived before the window is emptied for the timed runs.
  probe.clear();
  r.injector->inject(" ");
  probe.wait_for(" ");
  for (auto _ : state) {
    probe.clear();
    const auto start = Wall::now();
    auto typed = r.injector->inject(text);
    const std::string got = probe.wait_for(text, std::chrono::seconds(120));
    const double elapsed = std::chrono::duration<double>(probe.arrived_at().value_or(Wall::now()) - start).count();
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    exact = exact && typed && got == text;
    if (!typed) std::fprintf(stderr, "not typed: %s\n", typed.error().c_str());
    if (got != text) {
      std::size_t at = 0;
      while (at < got.size() && at < text.size() && got[at] == text[at]) ++at;
      std::fprintf(stderr, "differs at byte %zu of %zu: got \"%s\"\n", at, text.size(), got.substr(at >= 10 ? at - 10 : 0, 60).c_str());
    }
    if (const auto seen = probe.inputs()) {
      pastes += seen->pastes;
      keys_after_paste += seen->keys_after_paste;
    }
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["chars_per_s"] = static_cast<double>(chars) * runs / seconds;
  state.counters["exact"] = exact ? 1 : 0;
  state.counters["pastes"] = pastes / runs;
  state.counters["keys_after_paste"] = keys_after_paste / runs;
  if (r.clipboard) state.counters["lacking"] = layout_lacks(text);
}

std::string english(std::size_t count) {
  std::string text;
  const std::string sentence = "The quarterly report is ready, and the team will review it before the release. ";
  while (text.size() < count) text += sentence;
  return text.substr(0, count);
}

BENCHMARK_CAPTURE(BM_Type, english_300, english(300))->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Type, english_2000, english(2000))->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Type, mixed_2000, mixed_text(2000))->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sayo::paste

BENCHMARK_MAIN();
