// bench_startup: the start-up of the real program and its idle memory, on the private session of
// scripts/e2e-env (its own X display, session bus, keyring holding a token) with the fake service
// answering at once and a small project chosen (as bench/latency has). Run it through
// bench/startup.
//
//   bench_startup [--runs N] [--signed-out]
//
// Start-up is timed from the launch (just before the program is spawned) to the tray icon
// registered with the tray host (the StatusNotifierWatcher of this bench) and to the hotkey bound
// (the program's "global hotkey registered" line); the program's own "start-up" lines (DEBUG,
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

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string comm_of(pid_t pid) {
  std::string name = read_text("/proc/" + std::to_string(pid) + "/comm");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// One process's memory, in KiB.
struct ProcessMemory {
  std::string name;
  long pss = 0, pss_anon = 0, pss_file = 0, pss_shmem = 0, rss = 0;
  std::vector<std::pair<std::string, long>> largest;  // mapping (by path, or kind) and its PSS
};

// The mappings of /proc/<pid>/smaps grouped by what backs them: a file's base name, or the
// heap, stacks, anonymous memory (JavaScript heaps, malloc arenas, caches) and so on.
ProcessMemory measure(pid_t pid) {
  ProcessMemory m;
  m.name = comm_of(pid);
  std::istringstream rollup(read_text("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  for (std::string line; std::getline(rollup, line);) {
    long kib = 0;
    if (std::sscanf(line.c_str(), "Pss: %ld kB", &kib) == 1) m.pss = kib;
    else if (std::sscanf(line.c_str(), "Pss_Anon: %ld kB", &kib) == 1) m.pss_anon = kib;
    else if (std::sscanf(line.c_str(), "Pss_File: %ld kB", &kib) == 1) m.pss_file = kib;
    else if (std::sscanf(line.c_str(), "Pss_Shmem: %ld kB", &kib) == 1) m.pss_shmem = kib;
    else if (std::sscanf(line.c_str(), "Rss: %ld kB", &kib) == 1) m.rss = kib;
  }
  std::map<std::string, long> by_mapping;
  std::istringstream smaps(read_text("/proc/" + std::to_string(pid) + "/smaps"));
  std::string current;
  for (std::string line; std::getline(smaps, line);) {
    // A mapping's header: "start-end perms offset dev inode [path]".
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 17 &&
        line.find(':') > 20) {
      std::istringstream header(line);
      std::string range, perms, offset, dev, inode, path;
      header >> range >> perms >> offset >> dev >> inode;
      std::getline(header, path);
      path.erase(0, path.find_first_not_of(' '));
      if (path.empty()) current = "anonymous";
      else if (path[0] == '[') current = path;
      else if (path.starts_with("/memfd:")) current = "memfd " + path.substr(7, path.find(' ') - 7);
      else current = fs::path(path).filename().string();
      continue;
    }
    long kib = 0;
    if (std::sscanf(line.c_str(), "Pss: %ld kB", &kib) == 1) by_mapping[current] += kib;
  }
  m.largest.assign(by_mapping.begin(), by_mapping.end());
  std::sort(m.largest.begin(), m.largest.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (m.largest.size() > 8) m.largest.resize(8);
  return m;
}

std::vector<ProcessMemory> measure_tree(SayoProcess& sayo) {
  std::vector<ProcessMemory> all{measure(sayo.pid())};
  for (pid_t p : sayo.descendants()) all.push_back(measure(p));
  return all;
}

double mib(long kib) { return kib / 1024.0; }

// The steps the program reports on its way up, in the order they happen.
struct Step {
  std::string step;
  std::vector<double> at;  // ms after the launch, one per run
};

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
    SayoProcess sayo(log, {{"SAYO_LOG", "info,sayo_desktop_lib=debug"}});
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
      idle = measure_tree(sayo);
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

  long total = 0;
  for (const auto& p : idle) total += p.pss;
  std::printf("\n| idle memory (%s) | PSS | anonymous | file | shared memory | RSS |\n",
              signed_out ? "signed out" : "signed in");
  std::printf("|---|---|---|---|---|---|\n");
  for (const auto& p : idle)
    std::printf("| %s | %.0f MiB | %.0f MiB | %.0f MiB | %.0f MiB | %.0f MiB |\n", p.name.c_str(), mib(p.pss),
                mib(p.pss_anon), mib(p.pss_file), mib(p.pss_shmem), mib(p.rss));
  std::printf("| all %zu processes | %.0f MiB | | | | |\n", idle.size(), mib(total));
  std::printf("\nLargest mappings by PSS:\n");
  for (const auto& p : idle) {
    std::printf("- %s:", p.name.c_str());
    for (const auto& [what, kib] : p.largest) std::printf(" %s %.1f MiB;", what.c_str(), mib(kib));
    std::printf("\n");
  }
  return 0;
}
