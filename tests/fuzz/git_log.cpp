// The output of `git log --name-only` as the deep scan reads it (a repository is outside
// input: its paths are whatever its commits name), against a small project folder.
//   - scored paths are trimmed, non-empty, each once, best first (ties in byte order), each
//     scoring between 1 and 2 per commit that lists it;
//   - every file chosen is named as a source file and lies in the project folder.
#include <unistd.h>

#include <fstream>
#include <unordered_set>

#include "deep_scan/code_scan.hpp"
#include "deep_scan/unicode.hpp"
#include "fuzz.hpp"

namespace {

using namespace sayo;
using namespace sayo::deep_scan;
namespace fs = std::filesystem;

// A project with a few files the history may name, made once per process.
const fs::path& project_root() {
  static const fs::path root = [] {
    std::string dir = (fs::temp_directory_path() / "sayo-fuzz-git-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) fuzz::fail("mkdtemp");
    const fs::path root = dir;
    for (const char* name : {"a.c", "src/b.ts", "src/lib/c.py", "node_modules/d.js", ".hidden/e.rs", "README.md"}) {
      fs::create_directories((root / name).parent_path());
      std::ofstream(root / name) << "int x;\n";
    }
    std::error_code ec;
    fs::create_symlink("/etc", root / "src" / "out", ec);
    fs::create_symlink("../README.md", root / "src" / "readme.c", ec);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(project_root(), ignored);
    });
    return fs::canonical(root);
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view output = fuzz::text_of(data, size);
  const std::string text = json::lossy_utf8(output);

  const auto scores = history_scores(text);
  std::unordered_set<std::string> seen;
  for (std::size_t i = 0; i < scores.size(); ++i) {
    const PathScore& s = scores[i];
    fuzz::check(!s.path.empty() && unicode::trim(s.path) == s.path, "a scored path is trimmed", s.path);
    fuzz::check(seen.insert(s.path).second, "each path is scored once", s.path);
    fuzz::check(s.score > 1.0, "a path scores more than 1", s.path);
    if (i > 0) {
      const PathScore& before = scores[i - 1];
      fuzz::check(before.score > s.score || (before.score == s.score && before.path < s.path), "best first", s.path);
    }
  }

  const fs::path& root = project_root();
  for (const fs::path& file : history_files(root, output)) {
    std::error_code ec;
    const fs::path real = fs::canonical(file, ec);
    fuzz::check(!ec && is_within(real, root), "a chosen file lies in the project", file.native());
    fuzz::check(is_source_file(file), "a chosen file is named as a source file", file.native());
  }
  return 0;
}
