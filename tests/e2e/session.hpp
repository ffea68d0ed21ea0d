// Pieces for driving the real `sayo` on the private session of scripts/e2e-env, shared by the
// end-to-end tests and bench/latency:
//
//   Feeder       writes the virtual microphone's FIFO in real time: silence, or a clip on demand
//   SayoProcess  the program as a child, its log parsed, its web processes tracked, ended by pid
//   TrayHost     a StatusNotifierWatcher on the session bus that records every tooltip the
//                registered item shows, and clicks its menu items
//   Inspector    (tests/inspector) WebKit's remote inspector, to read a page of a window
//   decode_mp3, best_match   the uploaded audio decoded (libmpg123) and matched to a reference
//
// Everything runs on the caller's thread except the feeder's and the tray host's own threads;
// their accessors may be called from any thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "inspector/inspector.hpp"
#include "temp_dir.hpp"

namespace sayo::e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

// An environment variable, empty when unset.
std::string env(const char* name);

// Polls `done` until it holds or `timeout` passes; answers its last value.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                std::chrono::milliseconds step = 50ms);

// Runs a program (no shell) and answers its exit status and standard output.
struct Command {
  int status = -1;
  std::string out;
};
Command run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout = 30s);

// A free TCP port on 127.0.0.1 (bound, read, released).
int free_port();

// The benchmarks' profile: a small git project (a package.json naming a dependency) under
// SAYO_E2E_DIR, and settings.json pointing at `service_url` and that project. Answers the project.
std::filesystem::path write_bench_profile(const std::string& service_url);

// A whole file's bytes (empty when unreadable): test::read_file. Writing creates the parent folders.
using test::read_file;
void write_text(const std::filesystem::path& path, std::string_view text);

// Makes `root` a git repository with everything in it committed; answers the failing step and
// its output, or nothing.
std::optional<std::string> commit_all(const std::filesystem::path& root);

// ---- audio ----

std::vector<float> read_f32(const std::filesystem::path& path);

// Feeds vmic's FIFO (float32le, 48 kHz, stereo) in 10 ms blocks paced by the clock: silence,
// except while a clip given to play() lasts.
class Feeder {
 public:
  explicit Feeder(std::filesystem::path fifo);
  ~Feeder();
  Feeder(const Feeder&) = delete;
  Feeder& operator=(const Feeder&) = delete;

  bool running() const { return open_.load(); }
  // Starts `interleaved` (stereo frames) with the next block.
  void play(std::vector<float> interleaved);
  bool playing() const;
  // How many frames had been written by an instant, counted from the first. Under load the
  // writer may fall behind and catch up in a burst, so this, not the wall-clock time, says
  // which audio existed when.
  std::size_t frames_written_by(std::chrono::system_clock::time_point when) const;
  // The frame at which the latest clip began.
  std::optional<std::size_t> clip_start() const;

 private:
  void loop();

  std::filesystem::path fifo_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> open_{false};
  mutable std::mutex mutex_;
  std::vector<float> clip_;
  std::size_t position_ = 0;
  std::optional<std::size_t> clip_start_;
  // After each block: when it was written and how many frames had been written by then.
  std::vector<std::pair<std::chrono::system_clock::time_point, std::size_t>> written_;
  std::thread thread_;
};

struct Decoded {
  long rate = 0;
  int channels = 0;
  std::vector<float> samples;  // interleaved
  std::string error;           // empty on success
};
Decoded decode_mp3(std::string_view bytes);

// Where `reference` lies in `recording` (both mono, same rate): the lag in samples of the
// reference's start, and the normalised correlation of the two at that lag over the
// reference's non-silent part, which must lie wholly within the recording.
struct Match {
  long lag = 0;
  double correlation = 0;
};
Match best_match(const std::vector<float>& recording, const std::vector<float>& reference);

// ---- the program ----

struct LogLine {
  std::chrono::system_clock::time_point time;
  std::string level;    // TRACE, DEBUG, INFO, WARN, ERROR
  std::string target;
  std::string message;  // up to the first field
  std::string fields;   // the rest of the line
  std::string raw;
};
std::vector<LogLine> parse_log(std::string_view text);

class SayoProcess {
 public:
  // Starts `executable` (by default build/sayo) with the session's environment plus `extra` (an
  // empty value unsets), standard output and error going to `log_file`.
  SayoProcess(const std::filesystem::path& log_file, std::vector<std::pair<std::string, std::string>> extra,
              std::filesystem::path executable = {});
  ~SayoProcess();
  SayoProcess(const SayoProcess&) = delete;
  SayoProcess& operator=(const SayoProcess&) = delete;

  pid_t pid() const { return pid_; }
  std::string log() const;
  std::vector<LogLine> lines() const;
  // Waits for a log line; answers it.
  std::optional<LogLine> wait_for_line(const std::function<bool(const LogLine&)>& match,
                                       std::chrono::milliseconds timeout, std::size_t skip = 0) const;
  // The exit status (128 + signal when killed), or nullopt while it runs after `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  // The program's descendants (its web processes), remembered so they can be ended by pid
  // even once the program is gone.
  std::vector<pid_t> descendants();
  // Ends the program and every descendant seen: SIGTERM, then SIGKILL after `grace`.
  void stop(std::chrono::milliseconds grace = 5s);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path log_file_;
  std::vector<pid_t> seen_;
};

// Memory of a process and all its descendants, in KiB: resident and proportional set sizes,
// summed over the tree and of the root process alone.
struct Memory {
  long rss_kib = 0;
  long pss_kib = 0;
  long own_rss_kib = 0;
  long own_pss_kib = 0;
  int processes = 0;
  void keep_peak(const Memory& m);
};
Memory memory_of_tree(pid_t root);

// One process's memory in KiB, from /proc/<pid>/smaps_rollup, and its largest mappings by PSS
// (a file's base name, or the heap, the stacks, anonymous memory such as JavaScript heaps).
struct ProcessMemory {
  std::string name;  // the process's command name
  long pss = 0, pss_anon = 0, pss_file = 0, pss_shmem = 0, rss = 0;
  std::vector<std::pair<std::string, long>> largest;
};
ProcessMemory process_memory(pid_t pid);
// The program's and each of its descendants'.
std::vector<ProcessMemory> memory_by_process(SayoProcess& sayo);
// A Markdown table of them, then their largest mappings.
void print_memory_by_process(const std::string& title, const std::vector<ProcessMemory>& all);

// ---- the tray host ----

class TrayHost {
 public:
  // Owns org.kde.StatusNotifierWatcher on the session bus; throws when it cannot.
  TrayHost();
  ~TrayHost();
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  // The registered item's bus name, once an item registered, and when it registered.
  std::optional<std::string> item() const;
  std::optional<std::chrono::system_clock::time_point> registered_at() const;
  // Forgets the item, so the next program's registration can be told apart.
  void forget_item();
  // Every distinct tooltip title seen, in order (read continuously once an item registered).
  std::vector<std::string> tooltips() const;
  std::string tooltip() const;  // the latest
  void clear_tooltips();
  // Clicks the menu item labelled `label` through com.canonical.dbusmenu; false when absent.
  bool click_menu(const std::string& label);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Waits until a started Sayo has bound its global hotkey and registered its tray icon; answers
// what it did not do, with its log, or nothing.
std::optional<std::string> wait_started(const SayoProcess& sayo, const TrayHost& tray);
// wait_started, then until it has signed in with the keyring's token.
std::optional<std::string> wait_ready(const SayoProcess& sayo, const TrayHost& tray);

// Starts the program once more with SAYO_LOG=debug and WebKit's inspector on `inspector_port`,
// its log in `log_file` (where it tells a failure apart; an earlier run's is removed), after the
// tray host forgot the item of the start before.
void start_logged(std::optional<SayoProcess>& sayo, TrayHost& tray, const std::filesystem::path& log_file,
                  int inspector_port);

using test::Inspector;

// The page's bridge in the real program: calls a command as a page does and waits for its
// envelope, {"ok": true, "value": ...} or {"ok": false, "error": ...}.
Json page_call(Inspector& page, const std::string& cmd, const Json& args);

}  // namespace sayo::e2e
