// The candidate collector and the quick scan over real folders.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "fixture.hpp"
#include "project/quick_scan.hpp"

namespace sayo::project {
namespace {

namespace fs = std::filesystem;

using test::TempDir;
using test::write_file;
using Forms = std::vector<std::string>;

// An hour is far beyond the length of a test, so time has no influence on what the collector
// accepts.
Deadline far_future() { return std::chrono::steady_clock::now() + std::chrono::hours(1); }

// Keeps the order of the terms, so comparing the result checks the order of the sources as well as
// the names.
Forms written_forms(const std::vector<ProjectTerm>& terms) {
  Forms forms;
  for (const auto& t : terms) forms.push_back(t.written_form);
  return forms;
}

// Path terms stand for names found by machine and meet the strict filters. Terms made by file_term
// stand for lines a person wrote; they skip the checks for blanks, stop words and plain English.
ProjectTerm path_term(std::string form) { return {std::move(form), {}, TermOrigin::path}; }
ProjectTerm file_term(std::string form, Forms spoken = {}) {
  return {std::move(form), std::move(spoken), TermOrigin::sayo_terms};
}

TEST(Collector, FiltersByOrigin) {
  struct Case {
    ProjectTerm candidate;
    bool accepted;
  };
  // One letter and 63 more make 64 characters, the longest form that is accepted. The case with
  // another "z" has 65 and is refused.
  const std::string name64 = "Q" + std::string(63, 'z');
  const std::vector<Case> cases{
      {path_term("ab"), false},                 // 2 characters
      {file_term("abc"), true},
      {file_term("éàü"), true},                  // characters, not bytes
      {file_term(name64), true},
      {file_term(name64 + "z"), false},          // 65 characters
      {path_term("2024"), false},                // no letter
      {path_term("v2"), false},
      {path_term("x86"), true},
      {path_term("My Notes"), false},            // blank inside a machine-found name
      {file_term("My Notes"), true},
      {path_term("  zspaced\t"), true},          // trimmed first
      {path_term("README"), false},              // stop words
      {path_term("Makefile"), false},
      {path_term("src"), false},
      {file_term("config"), true},
      {path_term("button"), false},              // plain English
      {path_term("Button"), false},
      {path_term("UserButton"), true},
      {path_term("NASA"), true},                 // an English word with inner structure stays
      {path_term("Nasa"), false},
      {path_term("buttons2"), true},
      {file_term("button"), true},
  };
  for (const auto& c : cases) {
    // Each case needs its own collector because names are also compared with those already taken.
    // With a shared one, "Nasa" would be refused as a repeat of the accepted "NASA", and the test
    // would no longer show that the word filter refuses it.
    Collector collector(far_future());
    collector.push(c.candidate);
    EXPECT_EQ(collector.terms().size(), c.accepted ? 1u : 0u) << c.candidate.written_form;
  }
}

// Names are compared trimmed and without regard to case, across all origins. A term is remembered
// only once it is accepted: "My Notes" as a path term fails on its blank, so the hand-written "my
// notes" can still come in. After "FooBar" the three other spellings are dropped and its origin
// stays path.
TEST(Collector, FirstFormOfANameWinsAndDroppedOnesLeaveNoTrace) {
  Collector collector(far_future());
  collector.push(path_term("My Notes"));       // dropped: must not block the next one
  collector.push(file_term("my notes"));
  collector.push(path_term("FooBar"));
  collector.push(path_term("foobar"));
  collector.push({"FOOBAR", {}, TermOrigin::manifest});
  collector.push(file_term(" fooBar "));
  EXPECT_EQ(written_forms(collector.terms()), (Forms{"my notes", "FooBar"}));
  EXPECT_EQ(collector.terms()[1].origin, TermOrigin::path);
}

// Given spoken forms are trimmed, and those that are blank, too long or equal to the written form
// in any case are dropped. At most five remain. Forms are generated only for terms that were not
// written by hand.
TEST(Collector, SpokenFormsAreCleanedCappedOrGenerated) {
  Collector collector(far_future());
  collector.push(file_term("kubectl", {"KUBECTL", "", "  kube control  "}));
  collector.push(file_term("helmfile", {" ", "HELMFILE"}));
  collector.push(file_term("seven", {"a", "b", "c", "d", "e", "f", "g"}));
  const std::string spoken64(64, 's');
  // The 65-character form is dropped and the one with 64 stays. The form after them is still read,
  // so one that is too long does not end the list.
  collector.push(file_term("lengthy", {spoken64 + "s", spoken64, "next"}));
  collector.push(path_term("x_axis"));
  collector.push({"eSIMManager", {" e sim ", "ESIMMANAGER"}, TermOrigin::manifest});
  const auto& terms = collector.terms();
  ASSERT_EQ(terms.size(), 6u);
  EXPECT_EQ(terms[0].spoken_forms, (Forms{"kube control"}));
  EXPECT_EQ(terms[1].spoken_forms, Forms{});  // hand-written terms get none generated
  EXPECT_EQ(terms[2].spoken_forms, (Forms{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(terms[3].spoken_forms, (Forms{spoken64, "next"}));
  // This term came without spoken forms, so they are built from its parts, once joined with a
  // blank and once without.
  EXPECT_EQ(terms[4].spoken_forms, (Forms{"x axis", "xaxis"}));
  // "ESIMMANAGER" repeats the written form and goes. One given form is left after the cleaning, so
  // none is generated beside it.
  EXPECT_EQ(terms[5].spoken_forms, (Forms{"e sim"}));
}

// 299 terms leave room for exactly one. "lastone" takes it, and "onemore" is refused without
// pushing an earlier term out.
TEST(Collector, StopsAtThreeHundredTerms) {
  Collector collector(far_future());
  for (int i = 0; i < 299; ++i) collector.push(file_term("zq" + std::to_string(1000 + i)));
  EXPECT_FALSE(collector.full());
  collector.push(file_term("lastone"));
  collector.push(file_term("onemore"));
  ASSERT_EQ(collector.terms().size(), 300u);
  EXPECT_EQ(collector.terms().back().written_form, "lastone");
}

TEST(QuickScan, TermsFileAloneGivesItsAcceptedLines) {
  TempDir root;
  // Three of the five lines give no term: the comment, "ab" with only two characters, and "=Foo"
  // with its empty left side.
  write_file(root / ".sayo-terms", "kube ctl | cube control = kubectl\n# note\nab\nMy Notes\n=Foo\n");
  const ProjectTerms result = scan(root.path());
  EXPECT_EQ(result.root, root.path());
  EXPECT_EQ(written_forms(result.terms), (Forms{"kubectl", "My Notes"}));
  EXPECT_EQ(result.terms[0].spoken_forms, (Forms{"kube ctl", "cube control"}));
  EXPECT_FALSE(result.partial);
  EXPECT_FALSE(result.notified);
  EXPECT_FALSE(result.deep_scanned_at);
  // This scan reads the real clock, so the test can check only a lower bound.
  EXPECT_GT(result.scanned_at, 1600000000u);
}

// The terms file comes first, then package.json, composer.json, go.mod, Cargo.toml and
// pyproject.toml, and the folder walk last. Since the first form of a name wins, this order also
// decides which origin a name gets when several sources have it.
TEST(QuickScan, SourcesInOrderAndTheWalkDepthFirst) {
  TempDir root;
  write_file(root / ".sayo-terms", "betaz\n");
  write_file(root / "package.json", R"({"name":"@acme/zwidget","dependencies":{"zlodash":"1"}})");
  write_file(root / "composer.json", R"({"require":{"zmonolog/zmonolog":"1"}})");
  write_file(root / "go.mod", "module example.com/zgotool/v2\n");
  write_file(root / "Cargo.toml", "[dependencies]\nzserde = \"1\"\n");
  write_file(root / "pyproject.toml", "[project]\nname = \"zpyproj\"\n");
  write_file(root / "alphaz" / "inner1z.txt");
  write_file(root / "betaz" / "inner2z" / "deep3z" / "deepest4z.txt");
  write_file(root / "gammaz.test.rs");
  write_file(root / ".hidden" / "hiddenz1");
  write_file(root / ".dotfilez");
  write_file(root / "node_modules" / "pkgz1");
  write_file(root / "Build" / "outz1");
  write_file(root / "__PYCACHE__" / "cachedz1");
  fs::create_symlink(root / "betaz", root / "linkz.d");
  write_file(root / "Zupper");

  const ProjectTerms result = scan(root.path());
  // The walk starts at "Zupper". It names the entries of one folder in byte order, capitals first,
  // before it enters a folder among them. The folder listed last is entered first: "betaz" gives
  // "inner2z" and then "deep3z" before "alphaz" gives "inner1z". Only the last extension is cut,
  // so "gammaz.test.rs" becomes "gammaz.test". Entries with a leading dot and skipped folders are
  // missing, and "deepest4z" lies too deep.
  EXPECT_EQ(written_forms(result.terms),
            (Forms{"betaz", "@acme/zwidget", "zwidget", "zlodash", "zmonolog/zmonolog", "zmonolog", "zgotool",
                   "zserde", "zpyproj", "Zupper", "alphaz", "gammaz.test", "linkz", "pyproject", "inner2z",
                   "deep3z", "inner1z"}));
  EXPECT_EQ(result.terms[0].origin, TermOrigin::sayo_terms);  // the terms file beats the folder name
  EXPECT_EQ(result.terms[1].origin, TermOrigin::manifest);
  EXPECT_EQ(result.terms.back().origin, TermOrigin::path);
  EXPECT_FALSE(result.partial);
}

// The root's own entries are the first level. "aaaz" and "bbbz" are entered, "cccz" is named but
// not entered, and so "dddz" is not seen.
TEST(QuickScan, WalkNamesThreeLevelsAndEntersTwo) {
  TempDir root;
  fs::create_directories(root / "aaaz" / "bbbz" / "cccz" / "dddz");
  EXPECT_EQ(written_forms(scan(root.path()).terms), (Forms{"aaaz", "bbbz", "cccz"}));
}

// The files run from zq1000 to zq1309, and in sorted order the 300th is zq1299. Reaching the cap
// counts as a complete scan; only running out of time makes a result partial.
TEST(QuickScan, CapEndsTheWalkWithoutPartial) {
  TempDir root;
  for (int i = 0; i < 310; ++i) write_file(root / ("zq" + std::to_string(1000 + i) + ".txt"));
  const ProjectTerms result = scan(root.path());
  EXPECT_EQ(result.terms.size(), 300u);
  EXPECT_EQ(result.terms.back().written_form, "zq1299");
  EXPECT_FALSE(result.partial);
}

TEST(QuickScan, PassedDeadlineStopsOnlyTheWalk) {
  TempDir root;
  write_file(root / ".sayo-terms", "kubectl\n");
  write_file(root / "Cargo.toml", "[package]\nname = \"zcrate\"\n");
  write_file(root / "zfolder" / "zfile");
  // The deadline has passed before the scan begins. The terms file and the manifests are read all
  // the same, but "zfolder" is missing because the walk adds nothing.
  const ProjectTerms result = scan_until(root.path(), std::chrono::steady_clock::now() - std::chrono::seconds(1));
  EXPECT_EQ(written_forms(result.terms), (Forms{"kubectl", "zcrate"}));
  EXPECT_TRUE(result.partial);
}

// A root that does not exist is no error and not a partial scan; the caller gets a record without
// terms.
TEST(QuickScan, MissingRootGivesAnEmptyRecord) {
  TempDir dir;
  const ProjectTerms result = scan(dir / "gone");
  EXPECT_TRUE(result.terms.empty());
  EXPECT_FALSE(result.partial);
}

// Each file in this root is refused for a different reason: a link that leads outside, a FIFO, a
// folder, a file over the size limit, and text that is not UTF-8.
TEST(QuickScan, ReadsOnlyRegularFilesInsideTheRoot) {
  TempDir outside;
  write_file(outside / "secret", "outsidesecret\n");
  TempDir root;
  fs::create_symlink(outside / "secret", root / ".sayo-terms");
  // Opening a FIFO for reading normally blocks until a writer appears. No writer comes here, so
  // such an open would hang the test.
  ASSERT_EQ(::mkfifo((root / "package.json").c_str(), 0600), 0);
  fs::create_directories(root / "go.mod");
  // The run of "x" alone is as long as the limit, so the text around it puts the file over.
  write_file(root / "Cargo.toml", "[package]\nname = \"" + std::string(kMaxProjectFileBytes, 'x') + "\"\n");
  write_file(root / "pyproject.toml", std::string("[project]\nname = \"zbad\xff\"\n"));
  EXPECT_FALSE(read_project_file(root.path(), ".sayo-terms"));
  EXPECT_FALSE(read_project_file(root.path(), "package.json"));
  EXPECT_FALSE(read_project_file(root.path(), "go.mod"));
  EXPECT_FALSE(read_project_file(root.path(), "Cargo.toml"));
  EXPECT_FALSE(read_project_file(root.path(), "pyproject.toml"));
  EXPECT_FALSE(read_project_file(root.path(), "missing"));
  // The scan ends (the FIFO is never opened for a blocking read) and names only the folder entries.
  const Forms forms = written_forms(scan(root.path()).terms);
  EXPECT_EQ(std::count(forms.begin(), forms.end(), "outsidesecret"), 0);
  // The bytes looked for are the UTF-8 replacement character. Finding them would mean that the bad
  // byte had been replaced and the file read, where it must be refused as a whole.
  EXPECT_EQ(std::count(forms.begin(), forms.end(), "zbad\xef\xbf\xbd"), 0);

  // A link that stays inside the root is followed; a file of exactly the limit is read.
  TempDir inside;
  write_file(inside / "conf" / "terms.txt", "kubectl\n");
  // The link target is relative, so it is resolved from the folder that holds the link and stays
  // inside the root.
  fs::create_symlink("conf/terms.txt", inside / ".sayo-terms");
  std::string big = "[package]\nname = \"zcrate\"\n";
  // Line feeds pad the file to exactly the limit. Blank lines add no names, so the crate name is
  // still the only one in it.
  big.resize(kMaxProjectFileBytes, '\n');
  write_file(inside / "Cargo.toml", big);
  EXPECT_EQ(read_project_file(inside.path(), ".sayo-terms"), "kubectl\n");
  const Forms inside_forms = written_forms(scan(inside.path()).terms);
  // The walk may add names after these two, so only a minimum is required. Stopping here when
  // there are fewer keeps the two index accesses below in range.
  ASSERT_GE(inside_forms.size(), 2u);
  EXPECT_EQ(inside_forms[0], "kubectl");
  EXPECT_EQ(inside_forms[1], "zcrate");
}

}  // namespace
}  // namespace sayo::project
