// Typing throughput on Wayland: a 2,000-character mixed text (the one bench_typing types on X11),
// 300 and 2,000 characters of English (every one on the layout), and 2,000 digits and signs
// (which the layout types whatever is locked, so the portal typist sends them as keys) typed into
// a native Wayland GTK probe window, timed from the call until the window holds the whole text,
// which must be exact. On KWin, send_ahead/N sends the digits and signs' key events through a
// portal session of its own with up to N calls in flight (portal_send_ahead.hpp), to measure
// whether sending ahead keeps the keys' order.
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
//   exact_runs   send_ahead: the share of runs whose text arrived byte for byte (a key that
//                overtook another shows as a wrong or repeated character)
//   events_per_s send_ahead: key events (presses and releases, Shift included) per second
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "paste/compositor_keymap.hpp"
#include "paste/keysyms.hpp"
#include "paste/layout_keys.hpp"
#include "paste/probe.hpp"
#include "paste/remote_desktop.hpp"
#include "portal_send_ahead.hpp"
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

std::size_t chars_of(const std::string& text) {
  std::size_t chars = 0;
  for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
  return chars;
}

void BM_Type(benchmark::State& state, std::string text) {
  test::Probe* window = probe_for(state);
  if (!window) return;
  test::Probe& probe = *window;
  Rig& r = rig();
  const std::size_t chars = chars_of(text);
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

// Digits and signs: every one on the US layout, typed the same whatever is locked.
std::string keys_text(std::size_t count) {
  const std::string signs = "0123456789 !@#$%^&*()_+-=[]{};':\",./<>?\\|`~ ";
  std::string text;
  while (text.size() < count) text += signs;
  return text.substr(0, count);
}

// The key events that type `text` on the session's first layout, Shift held across the
// characters that need it, as the portal typist sends them; empty when one is not on it.
std::vector<std::pair<std::uint32_t, bool>> key_events(const std::string& text) {
  std::vector<std::pair<std::uint32_t, bool>> events;
  auto keymap = CompositorKeymap::open({});
  if (!keymap || !(*keymap)->keymap()) return events;
  const LayoutKeys keys = read_layout_keys((*keymap)->keymap(), 0);
  bool shift = false;
  for (unsigned long sym : keysyms_for_text(text)) {
    const auto place = keys.places.find(sym);
    if (place == keys.places.end() || place->second.level3) return {};
    if (place->second.shift != shift) {
      shift = place->second.shift;
      events.emplace_back(keys.shift, shift);
    }
    events.emplace_back(place->second.code, true);
    events.emplace_back(place->second.code, false);
  }
  if (shift) events.emplace_back(keys.shift, false);
  return events;
}

void BM_SendAhead(benchmark::State& state) {
  if (where() != "kwin") return state.SkipWithError("send_ahead runs on KWin (scripts/wayland-env)");
  test::Probe* window = probe_for(state);
  if (!window) return;
  test::Probe& probe = *window;
  static auto sender = sayo::bench::PortalSendAhead::open();
  if (!sender) return state.SkipWithError(sender.error().c_str());
  const std::string text = keys_text(2000);
  const auto events = key_events(text);
  if (events.empty()) return state.SkipWithError("the session's layout lacks a character of the text");
  const auto in_flight = static_cast<unsigned>(state.range(0));
  double seconds = 0;
  double exact = 0;
  for (auto _ : state) {
    probe.clear();
    const auto start = Wall::now();
    auto sent = (*sender)->send(events, in_flight);
    const auto sent_at = Wall::now();
    const std::string got = probe.wait_for(text, std::chrono::seconds(5));
    const bool same = sent && got == text;
    // A run whose keys came out of order is timed to its last answered call.
    const auto end = same ? probe.arrived_at().value_or(sent_at) : sent_at;
    const double elapsed = std::chrono::duration<double>(end - start).count();
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    if (!sent) std::fprintf(stderr, "not sent: %s\n", sent.error().c_str());
    if (same) {
      exact += 1;
      continue;
    }
    std::size_t at = 0;
    while (at < got.size() && at < text.size() && got[at] == text[at]) ++at;
    std::fprintf(stderr, "send_ahead/%u: the text differs from byte %zu of %zu\n", in_flight, at, text.size());
    // A release that overtook its press leaves the key down, repeating: lift every key.
    std::set<std::uint32_t> codes;
    for (const auto& event : events) codes.insert(event.first);
    std::vector<std::pair<std::uint32_t, bool>> lift;
    for (std::uint32_t code : codes) lift.emplace_back(code, false);
    (void)(*sender)->send(lift, 1);
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["chars_per_s"] = static_cast<double>(chars_of(text)) * runs / seconds;
  state.counters["events_per_s"] = static_cast<double>(events.size()) * runs / seconds;
  state.counters["exact_runs"] = exact / runs;
}

BENCHMARK_CAPTURE(BM_Type, keys_2000, keys_text(2000))->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SendAhead)->Arg(1)->Arg(2)->Arg(4)->Arg(16)->Arg(64)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Type, english_300, english(300))->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Type, english_2000, english(2000))->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Type, mixed_2000, mixed_text(2000))->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sayo::paste

BENCHMARK_MAIN();
