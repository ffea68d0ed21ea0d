// Choosing the files of the deep scan: the git history of real repositories made here (commit
// order, filters, a hostile config), the folder listing, and what is never read.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "deep_scan/code_scan.hpp"
#include "repo.hpp"

namespace sayo::deep_scan {
namespace {

namespace fs = std::filesystem;

using test::relative;
using test::Repo;
using sayo::test::ScopedEnv;
using test::TempDir;
using test::write_file;
using List = std::vector<std::string>;

TEST(IsSourceFile, ExtensionAndNameRules) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"src/main.rs", true},     {"/abs/path/App.TSX", true}, {"lib.RS", true},   {"x.c", true},
      {"Makefile", false},       {"README.md", false},        {"a.min.js", false}, {"A.MIN.JS", false},
      {".env.ts", false},        {"dir/.envrc.sh", false},    {".ts", false},     {"foo.", false},
      {"archive.tar.gz", false}, {"notes.txt", false},        {"query.sql", true}, {"x.\xff", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(is_source_file(path), expected) << path;
}

TEST(HistoryScores, CommitsWeighFromNewestToOldest) {
  // Three commits (an empty one between them is no commit), newest first; a path listed twice
  // in one commit counts twice; paths are trimmed.
  const std::string output = "b.c\n a.c \r\n\n\n\na.c\nc.c\n\nc.c\nc.c\n";
  const auto scores = history_scores(output);
  const double n = 3;
  const std::vector<PathScore> expected{
      {"c.c", (1 + 2 / n) + 2 * (1 + 1 / n)},
      {"a.c", 2.0 + (1 + 2 / n)},
      {"b.c", 2.0},
  };
  ASSERT_EQ(scores.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(scores[i].path, expected[i].path) << i;
    EXPECT_NEAR(scores[i].score, expected[i].score, 1e-9) << i;
  }
  EXPECT_TRUE(history_scores("").empty());
  EXPECT_TRUE(history_scores("\n\n\n  \n\n").empty());

  // Equal scores by path in byte order.
  EXPECT_EQ(history_scores("b.c\nB.c\na.c\n")[0].path, "B.c");

  // Of 500 commits, a path touched in each of the two oldest (1.002 + 1.004) beats one touched
  // only in the newest (2.0).
  std::string many = "newest.c\n";
  for (int i = 1; i < 498; ++i) many += "\nfiller" + std::to_string(i) + ".c\n";
  many += "\nold.c\n\nold.c\n";
  const auto ranked = history_scores(many);
  ASSERT_GE(ranked.size(), 2u);
  EXPECT_EQ(ranked[0].path, "old.c");
  EXPECT_NEAR(ranked[0].score, 2.006, 1e-9);
  EXPECT_EQ(ranked[1].path, "newest.c");
}

// A real repository: the newest commit weighs most, and only readable source files inside the
// root make the list.
TEST(RankHistory, RealRepositoryInCommitOrderWithFilters) {
  TempDir dir;
  TempDir outside;
  write_file(outside / "secret.c", "int secret;");
  Repo repo(dir.path());
  repo.commit({{"old.c", "int a;"}, {"gone.c", "int g;"}});
  repo.commit({{"old.c", "int b;"}, {"mid.c", "int m;"}, {".hidden/h.c", "x"}, {"node_modules/m.js", "x"},
               {"Build/b.c", "x"}, {"README.md", "x"}, {"big.c", std::string(kMaxFileBytes + 1, 'x')},
               {"edge.c", std::string(kMaxFileBytes, 'x')}});
  repo.commit({{"new.c", "int n;"}, {"gone.c", std::nullopt}});
  fs::create_symlink(outside / "secret.c", dir / "leak.c");
  fs::create_symlink("old.c", dir / "alias.c");
  repo.commit({});  // commits the two links
  repo.commit({});  // an empty commit lists no paths and is not counted

  // N = 4: the links' commit weighs 2.0, new.c's 1.75, the one before 1.5, the oldest 1.25.
  // gone.c (3.0) is deleted, leak.c leaves the root, big.c is too big, the rest are no
  // source files or lie in dot or skipped folders.
  EXPECT_EQ(relative(rank_history(repo.path()), repo.path()), (List{"old.c", "alias.c", "new.c", "edge.c", "mid.c"}));
}

TEST(RankHistory, NoGitNoRepositoryOrNoEligiblePathGivesNothing) {
  TempDir dir;
  write_file(dir / "plain.c", "int x;");
  EXPECT_TRUE(rank_history(dir.path()).empty()) << "not a repository";

  Repo repo(dir / "repo");
  repo.commit({{".github/ci.sh", "x"}, {"vendor/lib.go", "x"}, {"node_modules/a/b.js", "x"}});
  EXPECT_TRUE(rank_history(repo.path()).empty());
  // ... so the listing is used, which skips the same folders.
  EXPECT_TRUE(hotspots_from_listing(repo.path()).empty());

  repo.commit({{"main.c", "int x;"}});
  ASSERT_EQ(rank_history(repo.path()).size(), 1u);
  TempDir empty_bin;
  ScopedEnv path("PATH", empty_bin.path().string());
  EXPECT_TRUE(rank_history(repo.path()).empty()) << "git not on the search path";
}

// Git reads the repository's own config: a cloned repository must not make the scan run a
// program, neither by a signature check nor by a lazy fetch of a partial clone. Each fixture
// first proves that plain git runs it.
TEST(RankHistory, HostileRepositoryConfigRunsNothing) {
  TempDir dir;
  TempDir marks;
  Repo repo(dir.path());
  repo.commit({{"main.c", "int x;"}});
  // A commit carrying a (bogus) signature, so a signature check has something to check.
  const std::string git = "git -C " + test::quoted(repo.path());
  write_file(marks / "commit.txt", "");
  test::run("cd " + test::quoted(repo.path()) + " && printf 'tree %s\\nparent %s\\nauthor a <a@b> 1700009999 +0000\\n" +
            "committer a <a@b> 1700009999 +0000\\ngpgsig -----BEGIN PGP SIGNATURE-----\\n \\n abc\\n " +
            "-----END PGP SIGNATURE-----\\n\\nsigned\\n' $(git rev-parse HEAD^{tree}) $(git rev-parse HEAD) > " +
            test::quoted(marks / "commit.txt") + " && git update-ref HEAD $(git hash-object -t commit -w " +
            test::quoted(marks / "commit.txt") + ")");
  const fs::path program = marks / "program.sh";
  write_file(program, "#!/bin/sh\ntouch \"" + (marks / "ran").string() + "\"\ncat >/dev/null\n");
  fs::permissions(program, fs::perms::owner_all);
  for (const char* key : {"gpg.program", "core.fsmonitor", "diff.external", "core.pager", "pager.log",
                          "core.sshCommand", "core.askPass", "credential.helper"}) {
    repo.git(std::string("config ") + key + " " + test::quoted(program));
  }
  repo.git("config log.showSignature true");

  test::run(git + " log --name-only --format=format: -n 500 >/dev/null");
  ASSERT_TRUE(fs::exists(marks / "ran")) << "the fixture is not hostile";
  fs::remove(marks / "ran");

  EXPECT_EQ(relative(rank_history(repo.path()), repo.path()), List{"main.c"});
  EXPECT_FALSE(fs::exists(marks / "ran"));

  // A partial clone left its trees on the server: git log --name-only fetches them lazily from
  // the promisor remote, starting the upload-pack program that the clone's own config names.
  TempDir far;
  Repo origin(far / "origin");
  origin.commit({{"src/app/main.c", "int x;"}});
  origin.commit({{"src/app/main.c", "int y;"}});
  origin.git("config uploadpack.allowFilter true");
  const fs::path clone = far / "clone";
  test::run("git clone -q --no-checkout --filter=tree:0 " + test::quoted("file://" + (far / "origin").string()) +
            " " + test::quoted(clone));
  const fs::path upload_pack = marks / "upload-pack.sh";
  write_file(upload_pack, "#!/bin/sh\ntouch \"" + (marks / "ran").string() + "\"\nexit 1\n");
  fs::permissions(upload_pack, fs::perms::owner_all);
  test::run("git -C " + test::quoted(clone) + " config remote.origin.uploadpack " + test::quoted(upload_pack));

  test::run("git -C " + test::quoted(clone) + " log --name-only --format=format: -n 500 >/dev/null 2>&1 || true");
  ASSERT_TRUE(fs::exists(marks / "ran")) << "the partial clone fetches nothing lazily";
  fs::remove(marks / "ran");

  EXPECT_TRUE(rank_history(clone).empty()) << "the missing trees cannot be read";
  EXPECT_FALSE(fs::exists(marks / "ran"));
}

// Variables of our own environment cannot point git at another repository or config.
TEST(RankHistory, InheritedGitVariablesAreIgnored) {
  TempDir dir;
  Repo repo(dir / "repo");
  repo.commit({{"main.c", "int x;"}});
  Repo other(dir / "other");
  other.commit({{"other.c", "int y;"}});
  ScopedEnv git_dir("GIT_DIR", (other.path() / ".git").string());
  ScopedEnv params("GIT_CONFIG_PARAMETERS", "'log.showsignature'='true'");
  ScopedEnv count("GIT_CONFIG_COUNT", "junk");
  EXPECT_EQ(relative(rank_history(repo.path()), repo.path()), List{"main.c"});
}

// An empty .git folder is no repository, and git must not find the one above it (whose
// paths, read against the inner folder, would name the inner folder's files).
TEST(RankHistory, GitLooksNoHigherThanTheRoot) {
  TempDir dir;
  Repo outer(dir.path());
  outer.commit({{"a.c", "int x;"}, {"inner/a.c", "int y;"}});
  fs::create_directories(dir / "inner" / ".git");
  EXPECT_TRUE(rank_history(dir / "inner").empty());
}

TEST(Listing, DepthFirstLastFolderFirstThreeLevels) {
  TempDir dir;
  const fs::path root = dir.path();
  for (const char* file : {"top.c", "a/a1.c", "a/sub/a2.c", "a/sub/deeper/a3.c", "b/b1.py", "b/zz/b2.go",
                           "b/notes.txt", ".git/hook.sh", ".cache/x.c", "node_modules/x.js", "Vendor/v.go",
                           "a/.env.js", "b/app.min.js"}) {
    write_file(root / file, "x");
  }
  write_file(root / "big.c", std::string(kMaxFileBytes + 1, 'x'));
  EXPECT_EQ(relative(hotspots_from_listing(root), root), (List{"top.c", "b/b1.py", "b/zz/b2.go", "a/a1.c", "a/sub/a2.c"}));

  // The walk ends at the 50th file, in the middle of a folder.
  TempDir wide;
  for (int i = 0; i < 60; ++i) write_file(wide / "src" / ("f" + std::to_string(100 + i) + ".ts"), "x");
  const auto fifty = hotspots_from_listing(wide.path());
  ASSERT_EQ(fifty.size(), kMaxFiles);
  EXPECT_EQ(fifty.back().filename(), "f149.ts");
}

// Links are followed only inside the root; FIFOs and devices are never chosen or read.
TEST(Listing, LinksStayInsideAndSpecialFilesAreNotSourceFiles) {
  TempDir dir;
  TempDir outside;
  write_file(outside / "leak" / "secret.c", "x");
  write_file(outside / "loose.c", "x");
  const fs::path root = dir.path();
  write_file(root / "real" / "r.c", "x");
  fs::create_symlink(outside / "leak", root / "away");
  fs::create_symlink(outside / "loose.c", root / "loose.c");
  fs::create_symlink(root / "real", root / "link");
  fs::create_symlink("real/r.c", root / "near.c");
  ASSERT_EQ(::mkfifo((root / "pipe.c").c_str(), 0600), 0);
  EXPECT_EQ(relative(hotspots_from_listing(root), root), (List{"near.c", "real/r.c", "link/r.c"}));

  EXPECT_FALSE(read_text_file(root / "pipe.c", kMaxFileBytes)) << "a FIFO is refused without waiting";
  EXPECT_FALSE(read_text_file("/dev/zero", kMaxFileBytes));
  EXPECT_EQ(read_text_file(root / "real" / "r.c", kMaxFileBytes), "x");
}

}  // namespace
}  // namespace sayo::deep_scan
