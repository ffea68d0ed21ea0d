// bench_startup: the start-up of the real program and its idle memory, on the private session of
// scripts/e2e-env (its own X display, session bus, keyring holding a token) with the fake service
// answering at once and a small project chosen (as bench/latency has). Run it through
// bench/startup.
//
//   bench_startup [--runs N] [--signed-out]
//
// Start-up is timed from the launch (just before the program is spawned) to the tray icon
// registered with the tray host (the StatusNotifierWatcher of this bench) and to the hotkey bound
// (the program's "global hotkey registered" line); the program's own "start-up" lines (TRACE,
// microsecond times) split the way there into steps, and the main page's load follows.
// Medians of N launches. Then, once a launch has settled, the memory of each process of the
// tree: PSS split into anonymous and file-backed pages, and where it goes (the largest mappings
// by PSS, from /proc/<pid>/smaps).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "e2e/session.hpp"
#include "fake_service/fake_service.hpp"

namespace {

using namespace sayo::e2e;
namespace fs = std::filesystem;
using Sys = std::chrono::system_clock;

double ms(Sys::time_point a, Sys::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int fail(const std::string& why, const SayoProcess* sayo = nullptr) {
  std::fprintf(stderr, "bench_startup: %s\n", why.c_str());
  if (sayo) std::fprintf(stderr, "%s\n", sayo->log().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  bool signed_out = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (!std::strcmp(argv[i], "--signed-out")) {
      signed_out = true;
    } else {
      std::fprintf(stderr, "usage: bench_startup [--runs N] [--signed-out]\n");
      return 2;
    }
  }
  if (env("SAYO_E2E_ENV") != "1") return fail("run it through bench/startup (scripts/e2e-env)");

  sayo::fake::FakeService service;
  service.model().add_token(sayo::fake::ServiceModel::kDefaultEmail, env("SAYO_E2E_TOKEN"));
  const fs::path work = env("SAYO_E2E_DIR");
  // A project, as bench/latency has: its first scan shows the project notice in a toast window.
  write_bench_profile(service.base_url());
  if (signed_out) run({"secret-tool", "clear", "service", "sayo", "account", "api_token"});

  TrayHost tray;
  std::vector<double> to_tray, to_hotkey, to_both, to_page;
  std::vector<std::string> order;
  std::map<std::string, std::vector<double>> steps;
  std::vector<ProcessMemory> idle;
  for (int r = 0; r < runs; ++r) {
    tray.forget_item();
    const fs::path log = work / ("sayo-startup-" + std::to_string(r) + ".log");
    const auto launched = Sys::now();
    SayoProcess sayo(log, {{"SAYO_LOG", "info,sayo_desktop_lib=debug,sayo_desktop_lib::commands=trace,"
                                        "sayo_desktop_lib::host=trace"}});
    const auto hotkey = sayo.wait_for_line([](const LogLine& l) { return l.message == "global hotkey registered"; }, 60s);
    if (!hotkey) return fail("sayo did not bind the hotkey", &sayo);
    if (!eventually([&] { return tray.registered_at().has_value(); }, 30s, 5ms))
      return fail("the tray icon did not register", &sayo);
    const auto painted = sayo.wait_for_line(
        [](const LogLine& l) { return l.message == "page loaded" && l.fields.find("window=main") != std::string::npos; },
        60s);
    const double tray_ms = ms(launched, *tray.registered_at());
    const double hotkey_ms = ms(launched, hotkey->time);
    to_tray.push_back(tray_ms);
    to_hotkey.push_back(hotkey_ms);
    to_both.push_back(std::max(tray_ms, hotkey_ms));
    if (painted) to_page.push_back(ms(launched, painted->time));
    // The first line the program writes, then every step it reports.
    const auto lines = sayo.lines();
    if (!lines.empty()) steps["first log line"].push_back(ms(launched, lines.front().time));
    if (r == 0 && !lines.empty()) order.push_back("first log line");
    for (const auto& l : lines) {
      if (l.message != "start-up") continue;
      const auto at = l.fields.find("step=");
      if (at == std::string::npos) continue;
      std::string step = l.fields.substr(at + 5);
      if (r == 0 && std::find(order.begin(), order.end(), step) == order.end()) order.push_back(step);
      steps[step].push_back(ms(launched, l.time));
    }
    std::fprintf(stderr, "run %d: tray %.0f ms, hotkey %.0f ms, page %.0f ms\n", r + 1, tray_ms, hotkey_ms,
                 painted ? ms(launched, painted->time) : -1.0);
    if (r + 1 == runs) {
      // Idle: once the page has loaded and its first requests are answered.
      std::this_thread::sleep_for(8s);
      idle = memory_by_process(sayo);
    }
    sayo.stop();
  }

  std::printf("| start-up (%s, %d runs) | median | min | max |\n", signed_out ? "signed out" : "signed in", runs);
  std::printf("|---|---|---|---|\n");
  auto row = [](const std::string& what, const std::vector<double>& v) {
    if (v.empty()) return;
    std::printf("| %s | %.0f ms | %.0f ms | %.0f ms |\n", what.c_str(), median(v), *std::min_element(v.begin(), v.end()),
                *std::max_element(v.begin(), v.end()));
  };
  for (const auto& step : order) row(step, steps[step]);
  row("hotkey bound", to_hotkey);
  row("tray icon registered", to_tray);
  row("tray and hotkey both up", to_both);
  row("main page loaded", to_page);

  std::printf("\n");
  print_memory_by_process(signed_out ? "idle memory (signed out)" : "idle memory (signed in)", idle);
  return 0;
}
