// The deep code scan of a generated repository the size of git's own source (warm page cache).
//
//   The repository: 5,000 files (2,500 C under src/, 2,500 TypeScript under web/) and 500
//   commits made with git fast-import from a fixed-seed generator and packed as a clone's are,
//   so every run scans the same history and the same text. Commits touch files with a skewed choice, as real histories do;
//   the 200 most touched files hold about 46 kB of code each, the rest about 2 kB, so the 50
//   chosen files hold about 2.3 MB.
//
//   git          the git child: `git log --name-only` of 500 commits
//   choose       reading git's output into scores, sorting, filtering and checking the paths
//                until 50 are chosen
//   read_lex     reading the 50 chosen files, checking their lines, lexing and tallying
//   rank         acceptance, ordering and covering of the tallies, spoken forms of 120 terms
//   scan_code    all of it, as the deep-scan thread runs it
//
// Set SAYO_BENCH_REPO to a local clone to time scan_code on it as well. The goal is under
// 500 ms for the whole scan (its own budget is 30 s). Seven repetitions; read the median rows.
//   build/bench/bench_deep_scan --benchmark_format=console
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "deep_scan/code_scan.hpp"
#include "deep_scan/deep_scan.hpp"

namespace sayo::deep_scan {
namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 5000;
constexpr int kCommits = 500;
constexpr int kHotFiles = 200;

// splitmix64: the same numbers on every machine.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  // Skewed towards 0: the minimum of three draws.
  std::size_t skewed(std::size_t n) { return std::min({below(n), below(n), below(n)}); }
  // Strongly skewed towards 0 (u^4 of a uniform u), as edits concentrate on few files.
  std::size_t hot(std::size_t n) {
    const double u = static_cast<double>(next() >> 11) / 9007199254740992.0;
    return std::min(n - 1, static_cast<std::size_t>(static_cast<double>(n) * u * u * u * u));
  }

 private:
  std::uint64_t state_;
};

constexpr const char* kStems[] = {
    "parse",  "buffer", "object", "commit",  "tree",   "index",  "ref",    "packed", "delta",  "hash",
    "oid",    "blob",   "walker", "revision", "diff",  "merge",  "remote", "fetch",  "config", "strbuf",
    "alloc",  "entry",  "cache",  "lock",    "path",   "repo",   "graph",  "bitmap", "midx",   "reflog",
    "refspec", "quote", "trace",  "option",  "user",   "render", "view",   "widget", "store",  "query",
    "zorb",   "quxel",  "flux",   "vortex",  "nimbus", "kepler", "orion",  "lyra",   "vega",   "sirius",
    "hydra",  "pulsar", "quasar", "nebula",  "comet",  "meteor", "aster",  "nova",   "photon", "boson"};

std::string identifier(Random& random) {
  const std::size_t stems = 1 + random.below(3);
  std::string id;
  const bool snake = random.below(2) == 0;
  for (std::size_t i = 0; i < stems; ++i) {
    std::string stem = kStems[random.skewed(std::size(kStems))];
    if (snake) {
      if (i > 0) id += '_';
    } else if (i > 0) {
      stem[0] = static_cast<char>(stem[0] - 'a' + 'A');
    }
    id += stem;
  }
  if (random.below(8) == 0) id += std::to_string(random.below(4));
  return id;
}

std::string source_text(Random& random, std::size_t bytes, bool c_file) {
  std::string text;
  while (text.size() < bytes) {
    switch (random.below(6)) {
      case 0:
        text += c_file ? "/* " : "// ";
        text += identifier(random) + " keeps the " + identifier(random) + " of the " + identifier(random);
        text += c_file ? " */\n" : "\n";
        break;
      case 1:
        text += c_file ? "\tstatic const char *" : "  const ";
        text += identifier(random) + " = \"" + identifier(random) + " %s\";\n";
        break;
      case 2:
        text += c_file ? "int " : "export function ";
        text += identifier(random) + "(" + identifier(random) + ", " + identifier(random) + ")" +
                (c_file ? "\n{\n" : " {\n");
        break;
      default:
        text += "\tif (" + identifier(random) + "->" + identifier(random) + " == " + identifier(random) + ")\n\t\t" +
                identifier(random) + "(" + identifier(random) + ");\n";
    }
  }
  return text;
}

std::string file_path(int index) {
  const bool c_file = index % 2 == 0;
  return (c_file ? "src/m" : "web/m") + std::to_string(index % 50) + "/f" + std::to_string(index) + (c_file ? ".c" : ".ts");
}

class Repository {
 public:
  Repository() {
    std::string pattern = (fs::temp_directory_path() / "sayo-bench-deep-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    Random random(20240601);
    // Which files are hot: a fixed shuffle of the indexes.
    std::vector<int> order(kFiles);
    for (int i = 0; i < kFiles; ++i) order[static_cast<std::size_t>(i)] = i;
    for (std::size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[random.below(i)]);

    std::string stream;
    auto modify = [&stream](const std::string& path, const std::string& content) {
      stream += "M 100644 inline " + path + "\ndata " + std::to_string(content.size()) + "\n" + content + "\n";
    };
    for (int commit = 0; commit < kCommits; ++commit) {
      stream += "commit refs/heads/main\ncommitter Bench <bench@example.com> " + std::to_string(1'600'000'000 + commit * 3600) +
                " +0000\ndata 2\nc\n";
      if (commit == 0) {
        for (int i = 0; i < kFiles; ++i) modify(file_path(i), "0\n");
      } else {
        const std::size_t touched = 1 + random.below(12);
        for (std::size_t t = 0; t < touched; ++t) {
          modify(file_path(order[random.hot(kFiles)]), std::to_string(commit) + "\n");
        }
      }
      stream += "\n";
    }
    const fs::path stream_file = root_ / "stream.fi";
    std::ofstream(stream_file, std::ios::binary) << stream;
    const std::string quoted = "'" + root_.string() + "'";
    if (std::system(("git init -q " + quoted + " && git -C " + quoted + " fast-import --quiet < " + quoted +
                     "/stream.fi && git -C " + quoted + " symbolic-ref HEAD refs/heads/main && git -C " + quoted +
                     " repack -adq")
                        .c_str()) != 0) {
      std::abort();
    }
    fs::remove(stream_file);

    // The working tree: the hot files large, the others small.
    std::vector<int> rank_of(kFiles);
    for (int r = 0; r < kFiles; ++r) rank_of[static_cast<std::size_t>(order[static_cast<std::size_t>(r)])] = r;
    for (int i = 0; i < kFiles; ++i) {
      const int rank = rank_of[static_cast<std::size_t>(i)];
      const fs::path path = root_ / file_path(i);
      fs::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary) << source_text(random, rank < kHotFiles ? 46'000 : 2'000, i % 2 == 0);
    }
  }
  ~Repository() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

const Repository& repository() {
  static const std::unique_ptr<Repository> repo = std::make_unique<Repository>();
  (void)is_english_word("warm");  // the word set is built once per process, not per scan
  return *repo;
}

const std::string& git_output() {
  static const std::string output = *run_git(history_arguments(repository().root()), repository().root(), Deadline::max());
  return output;
}

const std::vector<fs::path>& chosen() {
  static const std::vector<fs::path> files = [] {
    return history_files(repository().root(), git_output(), kMaxFiles);
  }();
  return files;
}

void no_progress(std::size_t, std::size_t) {}

double cpu_ms(const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; }

void BM_git(benchmark::State& state) {
  const fs::path& root = repository().root();
  std::size_t bytes = 0;
  rusage before{};
  ::getrusage(RUSAGE_CHILDREN, &before);
  for (auto _ : state) {
    auto output = run_git(history_arguments(root), root, Deadline::max());
    bytes = output ? output->size() : 0;
    benchmark::DoNotOptimize(output);
  }
  rusage after{};
  ::getrusage(RUSAGE_CHILDREN, &after);
  const double runs = static_cast<double>(state.iterations());
  state.counters["git_cpu_ms"] = (cpu_ms(after.ru_utime) - cpu_ms(before.ru_utime) + cpu_ms(after.ru_stime) -
                                  cpu_ms(before.ru_stime)) / runs;
  state.counters["output_KB"] = static_cast<double>(bytes) / 1024.0;
}

void BM_choose(benchmark::State& state) {
  const std::string& output = git_output();
  std::size_t eligible = 0;
  for (auto _ : state) {
    auto files = history_files(repository().root(), output, kMaxFiles);
    eligible = files.size();
    benchmark::DoNotOptimize(files);
  }
  state.counters["paths"] = static_cast<double>(history_scores(output).size());
  state.counters["chosen"] = static_cast<double>(eligible);
}

void BM_read_lex(benchmark::State& state) {
  const auto& files = chosen();
  std::uintmax_t bytes = 0;
  for (const auto& f : files) bytes += fs::file_size(f);
  std::size_t keys = 0;
  for (auto _ : state) {
    Tallies tallies = tally_files(files, Deadline::max(), no_progress);
    keys = tallies.size();
    benchmark::DoNotOptimize(tallies);
  }
  state.counters["files"] = static_cast<double>(files.size());
  state.counters["chosen_KB"] = static_cast<double>(bytes) / 1024.0;
  state.counters["ngrams"] = static_cast<double>(keys);
}

void BM_rank(benchmark::State& state) {
  const Tallies tallies = tally_files(chosen(), Deadline::max(), no_progress);
  std::size_t terms = 0;
  for (auto _ : state) {
    auto ranked = rank_tallies(tallies, chosen().size());
    terms = ranked.size();
    benchmark::DoNotOptimize(ranked);
  }
  state.counters["terms"] = static_cast<double>(terms);
}

void run_scan_code(benchmark::State& state, const fs::path& root) {
  std::size_t terms = 0;
  for (auto _ : state) {
    auto found = scan_code(root, Clock::now() + std::chrono::seconds(30), no_progress);
    terms = found.size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["terms"] = static_cast<double>(terms);
}

void BM_scan_code(benchmark::State& state) { run_scan_code(state, repository().root()); }

void BM_scan_code_local_clone(benchmark::State& state) {
  const char* repo = ::getenv("SAYO_BENCH_REPO");
  if (repo == nullptr || *repo == '\0') {
    state.SkipWithError("SAYO_BENCH_REPO is not set");
    return;
  }
  run_scan_code(state, repo);
}

#define SAYO_DEEP_BENCH(name) \
  BENCHMARK(name)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true)
SAYO_DEEP_BENCH(BM_git);
SAYO_DEEP_BENCH(BM_choose);
SAYO_DEEP_BENCH(BM_read_lex);
SAYO_DEEP_BENCH(BM_rank);
SAYO_DEEP_BENCH(BM_scan_code);
SAYO_DEEP_BENCH(BM_scan_code_local_clone);

}  // namespace
}  // namespace sayo::deep_scan

BENCHMARK_MAIN();
