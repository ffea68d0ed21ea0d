// bench_latency: the time from the second hotkey press to the last typed character in the real
// program, on the private session of scripts/e2e-env, with the fake service answering at once;
// and the memory of `sayo` with its web processes, idle and while recording. Run it through
// bench/latency.
//
//   bench_latency [--runs N] [--durations 10,60]
//
// The split comes from the program's own log (INFO lines with microsecond times): finish is the
// second press to the move to encoding (stopping the capture, mixing, resampling), encode is
// encoding to uploading (MP3), upload is uploading to injecting (chunk file, request, the
// loopback service's reply), typing is injecting to the moment the probe window received the
// last character (the window stamps it; nothing polls it). Injecting to the return to idle is
// shown beside it: the typist returns once the window has handled the keys, so the two agree
// within a few ms. Medians of N runs per recording length. Then the memory of each process, idle and at
// the end of the last recording, with its largest mappings.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "e2e/session.hpp"
#include "fake_service/fake_service.hpp"
#include "paste/probe.hpp"
#include "transcript.hpp"

namespace {

using namespace sayo::e2e;
namespace fs = std::filesystem;
using Sys = std::chrono::system_clock;
using sayo::bench::transcript_for;

struct Split {
  double finish = 0, encode = 0, upload = 0, typing = 0, to_idle = 0, total = 0;
};

double ms(Sys::time_point a, Sys::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Samples the memory of the program's tree until stopped; keeps the peaks.
class Sampler {
 public:
  explicit Sampler(pid_t pid) : thread_([this, pid] {
      while (!stop_) {
        const Memory m = memory_of_tree(pid);
        {
          std::lock_guard lock(mutex_);
          peak_.keep_peak(m);
        }
        std::this_thread::sleep_for(100ms);
      }
    }) {}
  ~Sampler() { finish(); }
  Memory finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    return peak_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  Memory peak_;
  std::thread thread_;
};

bool press() { return run({"xdotool", "key", "--clearmodifiers", "ctrl+shift+semicolon"}).status == 0; }

std::optional<Sys::time_point> find(const std::vector<LogLine>& lines, std::size_t from, const std::string& message,
                                    const std::string& field, int nth = 1) {
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (lines[i].message == message && lines[i].fields.find(field) != std::string::npos && --nth == 0)
      return lines[i].time;
  }
  return std::nullopt;
}

int fail(const std::string& why, const SayoProcess* sayo = nullptr) {
  std::fprintf(stderr, "bench_latency: %s\n", why.c_str());
  if (sayo) std::fprintf(stderr, "%s\n", sayo->log().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::vector<int> durations{10, 60};
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (!std::strcmp(argv[i], "--durations") && i + 1 < argc) {
      durations.clear();
      std::istringstream in(argv[++i]);
      for (std::string d; std::getline(in, d, ',');) durations.push_back(std::max(5, std::atoi(d.c_str())));
    } else {
      std::fprintf(stderr, "usage: bench_latency [--runs N] [--durations 10,60]\n");
      return 2;
    }
  }
  if (env("SAYO_E2E_ENV") != "1") return fail("run it through bench/latency (scripts/e2e-env)");

  sayo::fake::FakeService service;
  service.model().add_token(sayo::fake::ServiceModel::kDefaultEmail, env("SAYO_E2E_TOKEN"));
  const fs::path work = env("SAYO_E2E_DIR");
  write_bench_profile(service.base_url());

  const auto speech = read_f32(env("SAYO_E2E_SPEECH"));
  TrayHost tray;
  Feeder feeder(env("SAYO_PULSE_FIFO"));
  if (!feeder.running()) return fail("cannot write the virtual microphone");
  SayoProcess sayo(work / "sayo.log", {{"SAYO_LOG", "info"}});
  if (!sayo.wait_for_line([](const LogLine& l) { return l.message == "global hotkey registered"; }, 60s))
    return fail("sayo did not start", &sayo);
  sayo::paste::test::Probe probe(SAYO_PROBE_WINDOW);
  if (!probe.ready()) return fail("the probe window did not come up focused");

  // Idle: once start-up has settled (the web processes loaded their pages).
  std::this_thread::sleep_for(5s);
  Sampler idle_sampler(sayo.pid());
  std::this_thread::sleep_for(5s);
  const Memory idle = idle_sampler.finish();
  const auto idle_by_process = memory_by_process(sayo);

  std::map<int, std::vector<Split>> results;
  std::map<int, Memory> recording_peak;  // from the first press to the second
  std::map<int, Memory> finishing_peak;   // from the second press to the last typed character
  std::vector<ProcessMemory> while_recording;  // each process at the end of the last recording
  for (int seconds : durations) {
    const std::string text = transcript_for(seconds);
    service.model().set_transcript(text);
    // The speech, over and over, for the whole recording.
    std::vector<float> clip;
    while (clip.size() < static_cast<std::size_t>(seconds + 1) * 48000 * 2) clip.insert(clip.end(), speech.begin(), speech.end());
    for (int r = 0; r < runs; ++r) {
      probe.clear();
      run({"xdotool", "windowactivate", "--sync", std::to_string(probe.window())});
      const std::size_t mark = sayo.lines().size();
      if (!press()) return fail("xdotool failed");
      if (!sayo.wait_for_line([](const LogLine& l) { return l.fields.find("to=Recording") != std::string::npos; }, 20s,
                              mark))
        return fail("no recording", &sayo);
      feeder.play(clip);
      Sampler recording(sayo.pid());
      std::this_thread::sleep_for(std::chrono::seconds(seconds));
      recording_peak[seconds].keep_peak(recording.finish());
      while_recording = memory_by_process(sayo);
      Sampler finishing(sayo.pid());
      press();
      const std::string got = probe.wait_for(text, 120s);
      const auto typed = probe.arrived_at().value_or(Sys::now());
      finishing_peak[seconds].keep_peak(finishing.finish());
      if (got != text) return fail("the transcript did not arrive", &sayo);
      if (!sayo.wait_for_line([](const LogLine& l) { return l.fields.find("from=Injecting to=Idle") != std::string::npos; },
                              20s, mark))
        return fail("no return to idle", &sayo);

      const auto lines = sayo.lines();
      const auto pressed = find(lines, mark, "hotkey event received", "Pressed", 2);
      const auto encoding = find(lines, mark, "state transition", "to=Encoding");
      const auto uploading = find(lines, mark, "state transition", "to=Uploading");
      const auto injecting = find(lines, mark, "state transition", "to=Injecting");
      const auto back_to_idle = find(lines, mark, "state transition", "from=Injecting");
      if (!pressed || !encoding || !uploading || !injecting || !back_to_idle) return fail("log lines missing", &sayo);
      Split s{ms(*pressed, *encoding), ms(*encoding, *uploading), ms(*uploading, *injecting), ms(*injecting, typed),
              ms(*injecting, *back_to_idle), ms(*pressed, typed)};
      std::fprintf(stderr,
                   "%2d s run %d: finish %.1f, encode %.1f, upload %.1f, typing %.1f (to idle %.1f), total %.1f ms\n",
                   seconds, r + 1, s.finish, s.encode, s.upload, s.typing, s.to_idle, s.total);
      results[seconds].push_back(s);
      // Let the page's follow-up requests (account, terms) settle before the next run.
      std::this_thread::sleep_for(1s);
    }
  }

  std::printf("| recording | finish | encode | upload round trip | typing (chars) | injecting to idle | total |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (int seconds : durations) {
    auto pick = [&](double Split::*field) {
      std::vector<double> v;
      for (const auto& s : results[seconds]) v.push_back(s.*field);
      return median(v);
    };
    std::printf("| %d s | %.0f ms | %.0f ms | %.0f ms | %.0f ms (%zu) | %.0f ms | %.0f ms |\n", seconds,
                pick(&Split::finish), pick(&Split::encode), pick(&Split::upload), pick(&Split::typing),
                transcript_for(seconds).size(), pick(&Split::to_idle), pick(&Split::total));
  }
  std::printf("\n| peak memory | sayo and its web processes, RSS | same, PSS | sayo alone, RSS | sayo alone, PSS | processes |\n");
  std::printf("|---|---|---|---|---|---|\n");
  auto row = [](const std::string& what, const Memory& m) {
    std::printf("| %s | %.0f MiB | %.0f MiB | %.0f MiB | %.0f MiB | %d |\n", what.c_str(), m.rss_kib / 1024.0,
                m.pss_kib / 1024.0, m.own_rss_kib / 1024.0, m.own_pss_kib / 1024.0, m.processes);
  };
  row("idle", idle);
  for (int seconds : durations) {
    row("recording " + std::to_string(seconds) + " s", recording_peak[seconds]);
    row("finishing, uploading and typing " + std::to_string(seconds) + " s", finishing_peak[seconds]);
  }
  std::printf("\n");
  print_memory_by_process("idle", idle_by_process);
  std::printf("\n");
  print_memory_by_process("at the end of the last recording (" + std::to_string(durations.back()) + " s)",
                          while_recording);
  sayo.stop();
  return 0;
}
