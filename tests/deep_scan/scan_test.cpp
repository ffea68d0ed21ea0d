// Reading the chosen files: progress, the deadline, files that are skipped but keep their
// index, and the whole scan over a real repository and over a plain folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "deep_scan/code_scan.hpp"
#include "repo.hpp"

namespace sayo::deep_scan {
namespace {

namespace fs = std::filesystem;

using test::Repo;
using test::TempDir;
using test::write_file;
using List = std::vector<std::string>;
using Calls = std::vector<std::pair<std::size_t, std::size_t>>;

Deadline far_future() { return Clock::now() + std::chrono::hours(1); }

List forms_of(const std::vector<project::ProjectTerm>& terms) {
  List forms;
  for (const auto& t : terms) forms.push_back(t.written_form);
  return forms;
}

struct Recorder {
  Calls calls;
  ProgressFn fn() {
    return [this](std::size_t done, std::size_t total) { calls.emplace_back(done, total); };
  }
};

TEST(ScanFiles, SkippedFilesKeepTheirIndexAndProgressCountsThem) {
  TempDir dir;
  const std::string pad(2000, ' ');
  // zorbFlux stands in three readable files; quxelThing in one readable and two skipped ones.
  write_file(dir / "a.c", "zorbFlux quxelThing;\n");
  write_file(dir / "bad.c", "quxelThing \xff\n");                                      // not UTF-8
  write_file(dir / "long.c", "quxelThing\n" + std::string(kMaxLineBytes + 1, 'x') + "\n");
  write_file(dir / "b.c", "zorbFlux = 1;\n");
  write_file(dir / "crlf.c", ("zorbFlux" + pad).substr(0, kMaxLineBytes) + "\r\nend\r\n");  // 2000 bytes + CR LF
  ASSERT_EQ(::mkfifo((dir / "fifo.c").c_str(), 0600), 0);                                 // never blocks
  const std::vector<fs::path> files{dir / "a.c",    dir / "bad.c",  dir / "long.c",
                                    dir / "b.c",    dir / "fifo.c", dir / "crlf.c", dir / "missing.c"};
  Recorder progress;
  const List forms = forms_of(scan_files(files, far_future(), progress.fn()));
  EXPECT_EQ(forms, List{"zorbFlux"});
  EXPECT_EQ(progress.calls, (Calls{{0, 7}, {0, 7}, {1, 7}, {2, 7}, {3, 7}, {4, 7}, {5, 7}, {6, 7}, {7, 7}}));

  // n counts the chosen files, read or not: of three chosen files a name must stand in all three,
  // so names found in fewer files read give nothing, where a count of the files read would keep them.
  struct Case {
    std::vector<fs::path> chosen;
    List forms;
  };
  const Case cases[] = {
      {{dir / "a.c"}, {"quxelThing", "zorbFlux"}},
      {{dir / "a.c", dir / "bad.c", dir / "missing.c"}, {}},
      {{dir / "long.c", dir / "a.c", dir / "b.c"}, {}},
      {{dir / "a.c", dir / "b.c", dir / "crlf.c"}, {"zorbFlux"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.chosen));
    Recorder calls;
    EXPECT_EQ(forms_of(scan_files(c.chosen, far_future(), calls.fn())), c.forms);
    const std::size_t n = c.chosen.size();
    Calls expected{{0, n}};
    for (std::size_t i = 0; i <= n; ++i) expected.emplace_back(i, n);
    EXPECT_EQ(calls.calls, expected);
  }
}

TEST(ScanFiles, DeadlineAndNoFiles) {
  TempDir dir;
  std::vector<fs::path> files;
  for (const char* name : {"a.c", "b.c", "c.c"}) {
    write_file(dir / name, "zorbFlux();\n");
    files.push_back(dir / name);
  }
  ASSERT_EQ(forms_of(scan_files(files, far_future(), [](std::size_t, std::size_t) {})), List{"zorbFlux"});

  Recorder late;
  EXPECT_TRUE(scan_files(files, Clock::now() - std::chrono::seconds(1), late.fn()).empty());
  EXPECT_EQ(late.calls, (Calls{{0, 3}, {3, 3}}));

  Recorder none;
  EXPECT_TRUE(scan_files({}, far_future(), none.fn()).empty());
  EXPECT_EQ(none.calls, (Calls{{0, 0}, {0, 0}}));
}

// The whole scan of a repository: the 50 files its history ranks best are read, and the names
// its code shares across them become terms with spoken forms.
TEST(ScanCode, ReadsTheFiftyBestFilesOfTheHistory) {
  TempDir dir;
  Repo repo(dir.path());
  std::vector<std::pair<std::string, std::optional<std::string>>> files;
  for (int i = 0; i < 60; ++i) {
    files.emplace_back("src/m" + std::to_string(100 + i) + ".ts",
                       "import { renderZorbView } from './view';\n"
                       "// zorbComment is hidden\n"
                       "export const spanId" + std::to_string(i) + " = renderZorbView(\"quxelString\");\n");
  }
  repo.commit(files);
  repo.commit({{"src/m159.ts", "const lastOnly = xyzzyWidget + xyzzyWidget;\n"}});
  Recorder progress;
  const auto terms = scan_code(repo.path(), far_future(), progress.fn());
  ASSERT_FALSE(progress.calls.empty());
  EXPECT_EQ(progress.calls.front(), (std::pair<std::size_t, std::size_t>{0, 50}));
  EXPECT_EQ(progress.calls.back(), (std::pair<std::size_t, std::size_t>{50, 50}));
  const List forms = forms_of(terms);
  ASSERT_FALSE(forms.empty());
  EXPECT_EQ(forms.front(), "renderZorbView");
  EXPECT_EQ(terms.front().spoken_forms, List{"render zorb view"});
  for (const char* hidden : {"zorbComment", "quxelString", "xyzzyWidget"}) {
    EXPECT_EQ(std::ranges::count(forms, hidden), 0) << hidden;  // comments, strings, one file
  }
}

TEST(ScanCode, FolderWithoutHistoryUsesTheListing) {
  TempDir dir;
  for (const char* name : {"a.py", "b.py", "c.py"}) write_file(dir / name, "def renderZorbView(): pass\n");
  Recorder progress;
  const List forms = forms_of(scan_code(dir.path(), far_future(), progress.fn()));
  EXPECT_EQ(progress.calls.front(), (std::pair<std::size_t, std::size_t>{0, 3}));
  EXPECT_NE(std::ranges::find(forms, "renderZorbView"), forms.end());
}

}  // namespace
}  // namespace sayo::deep_scan
