// The quick project scan over generated trees (warm page cache).
//
//   wide_common_names  100,000 entries, all in folders the walk lists (50 top folders, 40
//                      folders in each, 50 files in each of those); the names are the usual
//                      source names (index, utils, Button ...), mostly stop words, English words
//                      or repeats, so the 300-term cap is never reached and the walk lists every
//                      folder: the slowest case for its size
//   wide_unique_names  the same shape with code-like names that all pass: the cap ends the walk
//   monorepo           all five manifests (about 600 dependency names) and a packages/ tree of
//                      120 packages, node_modules and build output included
//
//   peak_heap_KB       peak heap above the starting level during one scan
//   user_ms, kernel_ms CPU time of one scan in the program and in the kernel (folder listing)
//   terms, partial     what the scan found
//
// The goal for a typical large repository is under 50 ms (the scan's own deadline is 2 s).
// Five repetitions; read the median rows.
//   build-bench/bench/bench_project --benchmark_format=console
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "alloc_tracking.hpp"
#include "deep_scan/deep_scan.hpp"
#include "project/quick_scan.hpp"

namespace sayo::project {
namespace {

namespace fs = std::filesystem;

constexpr std::array<const char*, 40> kCommonStems{
    "index",   "utils",  "types",   "Button", "helpers", "constants", "config", "main",  "app",     "styles",
    "test",    "mock",   "README",  "server", "client",  "api",       "model",  "view",  "service", "router",
    "handler", "store",  "reducer", "hooks",  "context", "layout",    "header", "footer", "page",   "form",
    "input",   "modal",  "list",    "item",   "table",   "chart",     "user",   "auth",  "login",   "setup"};
constexpr std::array<const char*, 6> kExtensions{".ts", ".tsx", ".js", ".css", ".test.ts", ".md"};

void touch(const fs::path& path, const std::string& content = "") {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

class Tree {
 public:
  explicit Tree(const char* label) {
    std::string pattern = (fs::temp_directory_path() / (std::string("sayo-bench-") + label + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

// 50 x 40 folders, 50 files in each: 102,050 entries.
const Tree& wide_tree(bool unique) {
  auto build = [](bool unique_names) {
    auto* tree = new Tree(unique_names ? "unique" : "common");
    std::size_t n = 0;
    for (int a = 0; a < 50; ++a) {
      const fs::path top = tree->root() / (unique_names ? "zqTop" + std::to_string(a) : kCommonStems[a % 40] + std::string(a < 40 ? "" : "s"));
      for (int b = 0; b < 40; ++b) {
        const fs::path mid = top / (unique_names ? "zqMid" + std::to_string(a) + "x" + std::to_string(b)
                                                 : std::string(kCommonStems[b % 40]));
        fs::create_directories(mid);
        for (int c = 0; c < 50; ++c, ++n) {
          const std::string name = unique_names ? "zqFile" + std::to_string(n) + ".ts"
                                                : std::string(kCommonStems[(b + c) % 40]) +
                                                      kExtensions[static_cast<std::size_t>(c) % kExtensions.size()];
          touch(mid / name);
        }
      }
    }
    return tree;
  };
  // Built once per process; the folders are removed at exit.
  static const std::unique_ptr<Tree> common(build(false));
  static const std::unique_ptr<Tree> distinct(build(true));
  return unique ? *distinct : *common;
}

const Tree& monorepo() {
  static const std::unique_ptr<Tree> tree([] {
    auto* t = new Tree("monorepo");
    const fs::path& root = t->root();
    std::string package = R"({"name":"@acme/platform","dependencies":{)";
    for (int i = 0; i < 150; ++i) package += (i ? "," : "") + std::string("\"@acme/zdep") + std::to_string(i) + "\":\"^1\"";
    package += R"(},"devDependencies":{)";
    for (int i = 0; i < 80; ++i) package += (i ? "," : "") + std::string("\"zdevtool") + std::to_string(i) + "\":\"^2\"";
    package += "}}";
    touch(root / "package.json", package);
    std::string composer = R"({"name":"acme/backend","require":{)";
    for (int i = 0; i < 60; ++i) composer += (i ? "," : "") + std::string("\"zvendor/zlib") + std::to_string(i) + "\":\"^3\"";
    composer += "}}";
    touch(root / "composer.json", composer);
    std::string gomod = "module github.com/acme/zplatform/v2\n\ngo 1.22\n\nrequire (\n";
    for (int i = 0; i < 100; ++i) gomod += "\tgithub.com/zorg" + std::to_string(i) + "/zgomod" + std::to_string(i) + " v1.0.0 // indirect\n";
    gomod += ")\n";
    touch(root / "go.mod", gomod);
    std::string cargo = "[package]\nname = \"zacme-core\"\n\n[dependencies]\n";
    for (int i = 0; i < 120; ++i) cargo += "zcrate" + std::to_string(i) + " = { version = \"1\", features = [\"x\"] }\n";
    cargo += "\n[dev-dependencies]\n";
    for (int i = 0; i < 30; ++i) cargo += "zdevcrate" + std::to_string(i) + " = \"1\"\n";
    touch(root / "Cargo.toml", cargo);
    std::string pyproject = "[project]\nname = \"zacme-py\"\ndependencies = [\n";
    for (int i = 0; i < 100; ++i) pyproject += "  \"zpylib" + std::to_string(i) + ">=1.0\",\n";
    pyproject += "]\n";
    touch(root / "pyproject.toml", pyproject);
    touch(root / ".sayo-terms", "kube ctl | cube control = kubectl\nterraform\n");
    for (int p = 0; p < 120; ++p) {
      const fs::path pkg = root / "packages" / ("zpkg" + std::to_string(p));
      fs::create_directories(pkg / "src" / "components");
      fs::create_directories(pkg / "node_modules" / "left-pad");
      fs::create_directories(pkg / "dist");
      touch(pkg / "package.json", "{}");
      touch(pkg / "README.md");
      for (int f = 0; f < 20; ++f) touch(pkg / "src" / (std::string(kCommonStems[static_cast<std::size_t>(f)]) + ".ts"));
      for (int f = 0; f < 30; ++f) touch(pkg / "node_modules" / "left-pad" / ("f" + std::to_string(f) + ".js"));
    }
    return t;
  }());
  return *tree;
}

double cpu_ms(const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; }

void run_scan(benchmark::State& state, const fs::path& root) {
  (void)deep_scan::is_english_word("warm");  // the word set is built once per process, not per scan
  std::int64_t peak = 0;
  ProjectTerms last;
  rusage before{};
  ::getrusage(RUSAGE_THREAD, &before);
  for (auto _ : state) {
    bench::heap_reset_peak();
    const std::int64_t start = bench::heap_current();
    last = scan(root);
    peak = std::max(peak, bench::heap_peak() - start);
    benchmark::DoNotOptimize(last);
  }
  rusage after{};
  ::getrusage(RUSAGE_THREAD, &after);
  const double runs = static_cast<double>(state.iterations());
  state.counters["user_ms"] = (cpu_ms(after.ru_utime) - cpu_ms(before.ru_utime)) / runs;
  state.counters["kernel_ms"] = (cpu_ms(after.ru_stime) - cpu_ms(before.ru_stime)) / runs;
  state.counters["peak_heap_KB"] = static_cast<double>(peak) / 1024.0;
  state.counters["terms"] = static_cast<double>(last.terms.size());
  state.counters["partial"] = last.partial ? 1 : 0;
}

void BM_wide_common_names(benchmark::State& state) { run_scan(state, wide_tree(false).root()); }
void BM_wide_unique_names(benchmark::State& state) { run_scan(state, wide_tree(true).root()); }
void BM_monorepo(benchmark::State& state) { run_scan(state, monorepo().root()); }

// The first English test of a process builds the word set.
void BM_english_word_set_first_use(benchmark::State& state) {
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(deep_scan::is_english_word("warm"));
    state.counters["first_use_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  }
}

BENCHMARK(BM_english_word_set_first_use)->Iterations(1);
BENCHMARK(BM_wide_common_names)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_wide_unique_names)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_monorepo)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace sayo::project

BENCHMARK_MAIN();
