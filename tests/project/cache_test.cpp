// The per-project cache file.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fixture.hpp"
#include "project/cache.hpp"

namespace sayo::project {
namespace {

namespace fs = std::filesystem;

using test::read_file;
using test::TempDir;
using test::write_file;

// Checks how a project's terms are kept as one JSON file per root: the file's name, its exact
// bytes, and what loading accepts. Records, many of them built by a helper that numbers its terms,
// go through save_cached and come back through load_cached or as raw text. Both sides meet at
// cache_path_for, so a root must be spelled the same way for saving and loading to reach one file.
// Tests that touch the disk work in temporary folders.
ProjectTerms record(const fs::path& root, std::size_t terms = 1) {
  ProjectTerms r;
  r.root = root;
  r.scanned_at = 1700000000;
  for (std::size_t i = 0; i < terms; ++i) r.terms.push_back({"term" + std::to_string(i), {}, TermOrigin::path});
  return r;
}

TEST(CacheFile, NamedByTheFnv1aHashOfTheRootText) {
  // The name is the hash in hex. A change to the hash would leave existing cache files under names
  // that are no longer looked up.
  EXPECT_EQ(cache_path_for("/c", "/tmp/project"), fs::path("/c/ebab4cfadaecf751.json"));
  EXPECT_EQ(cache_path_for("/c", ""), fs::path("/c/cbf29ce484222325.json"));
  // The text is hashed as given, so a trailing slash leads to another file, even though same_path
  // treats the two roots as equal.
  EXPECT_NE(cache_path_for("/c", "/tmp/project/"), cache_path_for("/c", "/tmp/project"));
  // Invalid UTF-8 is hashed as U+FFFD.
  EXPECT_EQ(cache_path_for("/c", std::string("/x\xff")), cache_path_for("/c", "/x\xef\xbf\xbd"));
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
}

// Fixes key order, two-space indent, unescaped non-ASCII letters, escaped quotes, null for an
// unset time and no newline at the end.
TEST(CacheFile, SavedInThePrettyLayoutByteForByte) {
  TempDir dir;
  ProjectTerms r;
  r.root = "/home/ana/Café";
  r.scanned_at = 42;
  r.terms = {{"kubectl", {"kube control", "say \"k\""}, TermOrigin::sayo_terms},
             {"Ærø", {}, TermOrigin::path}};
  ASSERT_TRUE(save_cached(dir.path(), r));
  const std::string expected =
      "{\n"
      "  \"root\": \"/home/ana/Café\",\n"
      "  \"scanned_at\": 42,\n"
      "  \"terms\": [\n"
      "    {\n"
      "      \"written_form\": \"kubectl\",\n"
      "      \"spoken_forms\": [\n"
      "        \"kube control\",\n"
      "        \"say \\\"k\\\"\"\n"
      "      ],\n"
      "      \"origin\": \"sayo_terms\"\n"
      "    },\n"
      "    {\n"
      "      \"written_form\": \"Ærø\",\n"
      "      \"spoken_forms\": [],\n"
      "      \"origin\": \"path\"\n"
      "    }\n"
      "  ],\n"
      "  \"notified\": false,\n"
      "  \"partial\": false,\n"
      "  \"deep_scanned_at\": null\n"
      "}";
  EXPECT_EQ(read_file(cache_path_for(dir.path(), r.root)), expected);

  // With no terms at all the list stays on one line as [].
  ProjectTerms empty = record("/e", 0);
  ASSERT_TRUE(save_cached(dir.path(), empty));
  EXPECT_NE(read_file(cache_path_for(dir.path(), "/e")).find("\"terms\": [],\n"), std::string::npos);
}

TEST(CacheFile, SaveCreatesTheFolderAndReplacesTheFileWhole) {
  TempDir dir;
  const fs::path cache = dir / "a" / "b" / "projects";
  ASSERT_TRUE(save_cached(cache, record("/repo", 1)));
  ASSERT_TRUE(save_cached(cache, record("/repo", 2)));
  std::vector<fs::path> files;
  // Lists the whole folder, so a temporary file left behind would show up as a second entry.
  for (const auto& entry : fs::directory_iterator(cache)) files.push_back(entry.path().filename());
  EXPECT_EQ(files, std::vector<fs::path>{cache_path_for(cache, "/repo").filename()});
  EXPECT_EQ(load_cached(cache, "/repo")->terms.size(), 2u);
}

TEST(CacheFile, SaveReportsTheIoError) {
  TempDir dir;
  // A plain file where the cache folder should be, so the folder cannot be created.
  write_file(dir / "file");
  auto saved = save_cached(dir / "file", record("/repo"));
  ASSERT_FALSE(saved);
  EXPECT_FALSE(saved.error().display().empty());

  // A target that cannot be replaced: the temporary file may stay, the error comes back.
  fs::create_directories(cache_path_for(dir / "c", "/repo") / "x");
  // The target path is now a folder with something in it, which a file cannot replace.
  auto blocked = save_cached(dir / "c", record("/repo"));
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().display().find("(os error "), std::string::npos);
}

TEST(CacheFile, LoadGivesNoneForAnythingButARecordOfThatRoot) {
  TempDir dir;
  const fs::path cache = dir.path();
  const fs::path file = cache_path_for(cache, "/repo");
  // Leaves out notified, partial and deep_scanned_at: a record without them must still load.
  const std::string good = R"({"root":"/repo","scanned_at":1,"terms":[]})";
  // Each text is paired with whether it loads. Surrounding whitespace and unknown keys are
  // accepted; trailing text, a second record or invalid UTF-8 is not, even when the bad byte sits
  // under an unknown key.
  const std::vector<std::pair<std::string, bool>> cases{
      {good, true},
      {" \n" + good + "\n\t", true},
      {good + "x", false},
      {good + good, false},
      {R"({"root":"/other","scanned_at":1,"terms":[]})", false},
      {R"({"root":"/repo/","scanned_at":1,"terms":[]})", true},   // a trailing separator is no other root
      {R"({"root":"//repo","scanned_at":1,"terms":[]})", true},
      {R"({"root":"/repo","scanned_at":1,"terms":[],"more":{"k":[1,2]}})", true},
      {"{\"root\":\"/repo\",\"scanned_at\":1,\"terms\":[],\"x\":\"\xff\"}", false},
      {"", false},
      {"{", false},
  };
  EXPECT_FALSE(load_cached(cache, "/repo")) << "missing file";
  for (const auto& [text, loads] : cases) {
    // The file name is right for /repo in each case, so a record of another root is turned away by
    // the root stored inside it.
    write_file(file, text);
    EXPECT_EQ(load_cached(cache, "/repo").has_value(), loads) << text;
  }
  fs::remove(file);
  fs::create_directories(file);
  EXPECT_FALSE(load_cached(cache, "/repo")) << "a folder in place of the file";
}

TEST(CacheFile, ConcurrentSavesOfOneRootNeverLeaveATornFile) {
  TempDir dir;
  const fs::path cache = dir.path();
  // Saved before the reader starts, so a failed load later cannot be blamed on a file that was not
  // there yet.
  ASSERT_TRUE(save_cached(cache, record("/repo", 1)));
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop.load()) {
      auto loaded = load_cached(cache, "/repo");
      // Only sizes that some save wrote count as whole: 1 from the first save, 150 or 299 from the
      // writers. A failed load counts as torn too.
      if (!loaded || (loaded->terms.size() != 1 && loaded->terms.size() != 150 && loaded->terms.size() != 299)) ++torn;
    }
  });
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (std::size_t terms : {150u, 299u, 150u, 299u}) {
    // The size is captured by value because the loop variable is gone by the time the thread may
    // read it. Four writers with 40 saves each make 160 saves.
    writers.emplace_back([&, terms] {
      for (int i = 0; i < 40; ++i) {
        if (!save_cached(cache, record("/repo", terms))) ++failures;
      }
    });
  }
  for (auto& w : writers) w.join();
  // Set only after the writers have finished, so the reader keeps loading through all their saves.
  stop = true;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_FALSE(fs::exists(fs::path(cache_path_for(cache, "/repo").string() + ".tmp")));
  auto last = load_cached(cache, "/repo");
  ASSERT_TRUE(last);
}

TEST(CacheFile, SamePathComparesComponents) {
  EXPECT_TRUE(same_path("/a/b", "/a/b/"));
  EXPECT_TRUE(same_path("/a//b", "/a/b"));
  EXPECT_FALSE(same_path("/a/b", "/a/c"));
  // An absolute path never equals a relative one, even with the same names in it.
  EXPECT_FALSE(same_path("/a/b", "a/b"));
  // A shared beginning is not enough; both paths must end together.
  EXPECT_FALSE(same_path("/a/b", "/a"));
}

}  // namespace
}  // namespace sayo::project
