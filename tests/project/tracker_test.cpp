// The project tracker: root discovery, activation with an injected clock, the rescan thread,
// the first-scan notice and the settings switches.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "fixture.hpp"
#include "lib/fatal.hpp"
#include "log/log.hpp"
#include "project/cache.hpp"
#include "project/tracker.hpp"

namespace sayo::project {
namespace {

namespace fs = std::filesystem;

using test::git_init;
using test::quoted;
using test::run;
using test::Counter;
using test::TempDir;
using test::write_file;

// The fixed present of the injected clock, in seconds. The tests write ages as offsets from it, so
// the limit of 86400 can be met to the second.
constexpr std::uint64_t kNow = 1'800'000'000;

// A stand-in for the quick scan: counts calls, returns the terms it is given, and can be held
// until the test lets it go.
class FakeScanner {
 public:
  // One term by default, so a scan gives a result that is not empty and earns a notice. The list
  // has no lock: change it only while no scan is running.
  std::vector<ProjectTerm> terms{{"kubectl", {}, TermOrigin::sayo_terms}};
  // The time put on results is separate from the harness clock. Moving the clock alone makes
  // earlier results older, and a special stamp shows that a record came from this scanner.
  std::atomic<std::uint64_t> stamp{kNow};
  std::atomic<int> calls{0};

  void hold() { gate_.hold(); }
  void release() { gate_.release(); }

  // The call is counted before the gate, so a scan that is being held already shows in the count.
  ProjectTerms operator()(const fs::path& root) {
    ++calls;
    gate_.pass();
    ProjectTerms result;
    result.root = root;
    result.scanned_at = stamp.load();
    result.terms = terms;
    return result;
  }

 private:
  test::Gate gate_;
};

// One call of the deep_scan callback, kept so that tests can check which root was asked for and
// whether the scan was forced.
struct DeepRequest {
  fs::path root;
  bool force;
};

// A repository, a cache folder, a clock and a tracker over them.
struct Harness {
  TempDir repo;
  TempDir cache_parent;
  // Built from cache_parent, which must therefore be declared before it. The folder itself is not
  // created here, so a test can tell from its existence whether anything was saved.
  fs::path cache = cache_parent / "projects";
  std::atomic<std::uint64_t> now{kNow};
  FakeScanner scanner;
  // Guards deep_requests, because the tracker may ask for a deep scan from its rescan thread while
  // the test reads the list.
  std::mutex deep_mutex;
  std::vector<DeepRequest> deep_requests;
  Counter changes;
  Counter notices;
  std::vector<ProjectTerms> noticed;
  // Declared last and so destroyed first: the harness gives up its tracker before the members that
  // the tracker's callbacks use go away.
  std::shared_ptr<ProjectTracker> tracker;

  explicit Harness(bool deep_enabled = false, bool with_repo = true) {
    if (with_repo) git_init(repo.path());
    tracker = make(deep_enabled);
  }

  // May be called again for a second tracker over the same repository and cache, which then knows
  // only what the first one saved. The callbacks point into this harness, so it must outlive the
  // trackers made here.
  std::shared_ptr<ProjectTracker> make(bool deep_enabled) {
    TrackerOptions options;
    options.cache_dir = cache;
    options.project_dir = repo.path();
    options.deep_enabled = deep_enabled;
    options.clock = [this] { return now.load(); };
    options.scanner = [this](const fs::path& root) { return scanner(root); };
    // Only records the request. No deep scan runs, so a record gets a deep_scanned_at only when a
    // test puts one into the cache.
    options.deep_scan = [this](ProjectTracker&, const fs::path& root, bool force) {
      std::lock_guard lock(deep_mutex);
      deep_requests.push_back({root, force});
    };
    auto t = ProjectTracker::create(std::move(options));
    t->set_on_changed([this] { changes.hit(); });
    t->set_notifier([this](const ProjectTerms& terms) {
      // Stored before the count goes up, so a test that has seen the count can read the entry.
      noticed.push_back(terms);
      notices.hit();
    });
    return t;
  }

  // Saves a record as an earlier run would have left it. It has one manifest term and one code
  // term, so a test can see which of them a deep switch-off removes. With notified set by default,
  // later activations give no notice.
  void cache_record(std::uint64_t scanned_at, bool notified = true, std::optional<std::uint64_t> deep = {}) {
    ProjectTerms r;
    r.root = repo.path();
    r.scanned_at = scanned_at;
    r.terms = {{"cached", {}, TermOrigin::manifest}, {"deepName", {}, TermOrigin::code}};
    r.notified = notified;
    r.deep_scanned_at = deep;
    // A failed ASSERT leaves only this helper; the test goes on and shows the failure.
    ASSERT_TRUE(save_cached(cache, r));
  }

  // Returns a copy made under the lock, so the caller can look through it while the tracker adds
  // more requests.
  std::vector<DeepRequest> deep() {
    std::lock_guard lock(deep_mutex);
    return deep_requests;
  }
};

TEST(FindRoot, NearestGitEntryAtOrAbove) {
  TempDir base;
  const fs::path repo = base / "repo";
  git_init(repo);
  write_file(repo / "README");
  fs::create_directories(repo / "src" / "deep");
  // The new worktree needs a commit to check out. The name and mail address are given on the
  // command line so that the test does not depend on the git settings of the machine.
  run("git -C " + quoted(repo) + " -c user.name=t -c user.email=t@example.com commit -q --allow-empty -m init");
  run("git -C " + quoted(repo) + " worktree add -q " + quoted(base / "linked"));
  // The cases for "linked" mean something only if git made .git a file there and not a folder.
  ASSERT_TRUE(fs::is_regular_file(base / "linked" / ".git"));
  fs::create_directories(repo / "dangle" / "sub");
  // The link leads nowhere, so the search must go on upwards and find the repository above.
  fs::create_symlink(base / "nowhere", repo / "dangle" / ".git");
  fs::create_directories(base / "viaLink" / "sub");
  // This link leads to a real .git folder. The folder holding the link is then the root, not the
  // repository the link points to.
  fs::create_directory_symlink(repo / ".git", base / "viaLink" / ".git");
  // No .git entry lies at this folder or in the base above it. The case also relies on there being
  // none above the temporary folder.
  fs::create_directories(base / "plain" / "sub");

  const std::vector<std::pair<fs::path, std::optional<fs::path>>> cases{
      {repo, repo},
      {repo / "src" / "deep", repo},
      {repo / "README", repo},
      {repo / "src" / "gone" / "deeper", repo},  // a deleted folder searches from its parent
      {base / "linked", base / "linked"},        // .git as a file
      {base / "linked" / "x.txt", base / "linked"},
      {repo / "dangle" / "sub", repo},           // a dangling .git link marks nothing
      {base / "viaLink" / "sub", base / "viaLink"},
      {base / "plain" / "sub", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [path, root] : cases) EXPECT_EQ(find_root(path), root) << path;
}

TEST(Staleness, AgeAgainstNow) {
  // Scanned at 100 and read at 50: a plain unsigned subtraction would wrap to a huge age, so a
  // time in the future counts as age zero and therefore as fresh.
  EXPECT_EQ(age_of(100, 50), 0u);  // in the future
  EXPECT_FALSE(is_stale(kNow - 86399, kNow));
  // The limit belongs to the stale side: 86399 seconds is still fresh, 86400 is not.
  EXPECT_TRUE(is_stale(kNow - 86400, kNow));
  EXPECT_FALSE(is_stale(kNow + 5, kNow));
}

TEST(Activate, UsesAFreshCacheAndRescansAStaleOne) {
  struct Case {
    std::int64_t age;
    bool rescanned;
  };
  for (const Case& c : {Case{86399, false}, Case{86400, true}, Case{-1000, false}, Case{0, false}}) {
    Harness h;
    // The sum is done with signed numbers so that the negative age works: kNow - (-1000) puts the
    // record 1000 seconds into the future.
    h.cache_record(static_cast<std::uint64_t>(static_cast<std::int64_t>(kNow) - c.age));
    // None of the cached records has this time, so finding it in the result proves that the result
    // came from a rescan.
    h.scanner.stamp = kNow + 1;
    auto result = h.tracker->activate(h.repo.path(), false);
    ASSERT_TRUE(result);
    EXPECT_EQ(h.scanner.calls.load(), c.rescanned ? 1 : 0) << c.age;
    EXPECT_EQ(result->scanned_at == kNow + 1, c.rescanned) << c.age;
    EXPECT_TRUE(result->notified) << "notified survives every rescan";
    // The returned record, the active one and the saved one must agree, whether the record came
    // from the cache or from a scan.
    EXPECT_EQ(*h.tracker->active(), *result);
    EXPECT_EQ(*load_cached(h.cache, h.repo.path()), *result);
    EXPECT_EQ(h.notices.count(), 0);
  }
}

TEST(Activate, ForceRescansAFreshCacheAndAsksForAForcedDeepScan) {
  Harness h(/*deep_enabled=*/true);
  h.cache_record(kNow - 10, /*notified=*/true, /*deep=*/kNow - 10);
  // Neither "sub" nor the file exists. The root is searched for upwards from the path, so
  // activation still finds the repository, and the deep scan is asked for that root and not for
  // the given path.
  auto result = h.tracker->activate(h.repo.path() / "sub" / "file.txt", true);
  ASSERT_TRUE(result);
  EXPECT_EQ(h.scanner.calls.load(), 1);
  EXPECT_TRUE(result->notified);
  EXPECT_FALSE(result->deep_scanned_at) << "a rescan drops the earlier deep result";
  ASSERT_EQ(h.deep().size(), 1u);
  EXPECT_EQ(h.deep()[0].root, h.repo.path());
  EXPECT_TRUE(h.deep()[0].force);
}

// A deep scan is due when it is switched on and its last result is missing or at least 86400
// seconds old. The quick result is fresh in each case, so the scanner is not called: the two ages
// are judged apart. A request that comes from age alone is not forced.
TEST(Activate, DeepScanIsAskedForOnlyWhenDue) {
  struct Case {
    bool deep_enabled;
    std::optional<std::uint64_t> deep_scanned_at;
    bool asked;
  };
  for (const Case& c : {Case{false, std::nullopt, false}, Case{true, std::nullopt, true},
                        Case{true, kNow - 86399, false}, Case{true, kNow - 86400, true}, Case{true, kNow + 50, false}}) {
    Harness h(c.deep_enabled);
    h.cache_record(kNow - 10, true, c.deep_scanned_at);
    ASSERT_TRUE(h.tracker->activate(h.repo.path(), false));
    EXPECT_EQ(h.scanner.calls.load(), 0);
    EXPECT_EQ(h.deep().size(), c.asked ? 1u : 0u);
    if (c.asked) {
      EXPECT_FALSE(h.deep()[0].force);
    }
  }
}

// Both staleness tests of one activation use the same reading of the clock: with a clock that
// moves on a second per reading, a record exactly one second short of stale for its quick and
// its deep result is neither rescanned nor deep-scanned.
TEST(Activate, OneClockReadingDecidesTheCacheAndTheDeepScan) {
  Harness h(/*deep_enabled=*/true);
  h.cache_record(kNow - 86399, /*notified=*/true, /*deep=*/kNow - 86399);
  TrackerOptions options;
  options.cache_dir = h.cache;
  options.project_dir = h.repo.path();
  options.deep_enabled = true;
  // fetch_add returns the value before the step. The first reading is kNow and gives an age of
  // 86399, which is fresh; a second would be kNow + 1 with an age of 86400, and whatever was
  // tested with it would be stale.
  options.clock = [&h] { return h.now.fetch_add(1); };
  options.scanner = [&h](const fs::path& root) { return h.scanner(root); };
  options.deep_scan = [&h](ProjectTracker&, const fs::path& root, bool force) {
    std::lock_guard lock(h.deep_mutex);
    h.deep_requests.push_back({root, force});
  };
  auto tracker = ProjectTracker::create(std::move(options));

  auto result = tracker->activate(h.repo.path(), false);
  ASSERT_TRUE(result);
  EXPECT_EQ(h.now.load(), kNow + 1) << "the clock is read once per activation";
  EXPECT_EQ(h.scanner.calls.load(), 0);
  EXPECT_EQ(result->scanned_at, kNow - 86399);
  EXPECT_TRUE(h.deep().empty());
}

TEST(Activate, NoticeOncePerRootAfterItsFirstNonEmptyResult) {
  Harness h;
  // A scan that finds nothing must not use up the one notice, so the root stays unmarked in the
  // result and in the cache.
  h.scanner.terms.clear();
  auto first = h.tracker->activate(h.repo.path(), false);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->notified);
  EXPECT_FALSE(load_cached(h.cache, h.repo.path())->notified);
  EXPECT_EQ(h.notices.count(), 0);

  h.scanner.terms = {{"kubectl", {}, TermOrigin::sayo_terms}, {"zserde", {}, TermOrigin::manifest}};
  // Forced, because the empty record just saved is still fresh and would be used again without a
  // scan.
  auto second = h.tracker->activate(h.repo.path(), true);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->notified);
  ASSERT_EQ(h.notices.count(), 1);
  EXPECT_FALSE(h.noticed[0].notified) << "the notice sees the record before it is marked";
  EXPECT_EQ(h.noticed[0].terms.size(), 2u);
  EXPECT_TRUE(load_cached(h.cache, h.repo.path())->notified);
  EXPECT_TRUE(h.tracker->active()->notified);

  // Two more rescans of the same root, one by force and one because the record has become stale.
  // Both carry the mark over, so the count of notices stays at one.
  ASSERT_TRUE(h.tracker->activate(h.repo.path(), true));
  h.now = kNow + 200000;
  ASSERT_TRUE(h.tracker->activate(h.repo.path(), false));
  EXPECT_EQ(h.notices.count(), 1);
}

// The mark is set even when nobody is there to be told. A notifier that is set later gives no late
// notice for this root.
TEST(Activate, WithoutANotifierTheRootIsMarkedAllTheSame) {
  Harness h;
  h.tracker->set_notifier(nullptr);
  ASSERT_TRUE(h.tracker->activate(h.repo.path(), false));
  EXPECT_TRUE(load_cached(h.cache, h.repo.path())->notified);

  // The second tracker shares only the cache folder with the first, so the mark it respects must
  // have come from disk.
  auto again = h.make(false);
  again->set_notifier([&](const ProjectTerms&) { h.notices.hit(); });
  ASSERT_TRUE(again->activate(h.repo.path(), true));
  EXPECT_EQ(h.notices.count(), 0);
}

TEST(Activate, NoRootClearsTheActiveProject) {
  Harness h(false, /*with_repo=*/false);
  // Puts in an active project first; otherwise a tracker that cleared nothing would pass as well.
  h.tracker->write_active([](std::optional<ProjectTerms>& active) { active = ProjectTerms{}; });
  EXPECT_FALSE(h.tracker->activate(h.repo.path(), false));
  EXPECT_FALSE(h.tracker->active());
  EXPECT_FALSE(h.tracker->activate(std::nullopt, false));
  EXPECT_EQ(h.scanner.calls.load(), 0);
  EXPECT_FALSE(fs::exists(h.cache)) << "nothing is saved";
  EXPECT_EQ(h.changes.count(), 0) << "activate reports nothing";
}

TEST(Activate, SaveFailureIsLoggedAndTheResultStillActive) {
  log::CaptureLogs logs;
  Harness h;
  // Saving has to fail because the path of the cache folder is taken by a file.
  write_file(h.cache);  // a file where the cache folder should be
  auto result = h.tracker->activate(h.repo.path(), false);
  ASSERT_TRUE(result);
  EXPECT_TRUE(h.tracker->active());
  EXPECT_EQ(logs.count("project cache save failed"), 1u);
  EXPECT_TRUE(logs.contains("err="));
  EXPECT_EQ(h.notices.count(), 1) << "the notice does not wait for the cache";
}

TEST(RefreshIfStale, DoesNothingWhenOffOrWithoutAFolder) {
  Harness h;
  // With the scanner held, a rescan started by mistake would stay inside it and leave scanning
  // set. The checks below can therefore not miss a thread that had already finished.
  h.scanner.hold();
  h.tracker->enabled = false;
  h.tracker->refresh_if_stale();
  EXPECT_FALSE(h.tracker->scanning.load());
  h.tracker->enabled = true;
  h.tracker->set_project_dir(std::nullopt);
  h.tracker->refresh_if_stale();
  EXPECT_FALSE(h.tracker->scanning.load());
  h.scanner.release();
  EXPECT_EQ(h.scanner.calls.load(), 0);
}

TEST(RefreshIfStale, TwoCallsStartOneRescanThread) {
  Harness h;
  // Keeps the first rescan running while the second call arrives. The second call finds scanning
  // set and starts nothing.
  h.scanner.hold();
  h.tracker->refresh_if_stale();
  h.tracker->refresh_if_stale();
  EXPECT_TRUE(h.tracker->scanning.load());
  EXPECT_TRUE(h.tracker->view().scanning);
  h.scanner.release();
  // The change is reported after scanning is cleared and the result is active, so the checks below
  // need no further waiting.
  ASSERT_TRUE(h.changes.wait_for(1));
  EXPECT_FALSE(h.tracker->scanning.load());
  EXPECT_EQ(h.scanner.calls.load(), 1);
  ASSERT_TRUE(h.tracker->active());
  EXPECT_EQ(h.tracker->active()->root, h.repo.path());

  // Now fresh: nothing is due.
  h.tracker->refresh_if_stale();
  EXPECT_FALSE(h.tracker->scanning.load());
  // The scanner still puts kNow on its results, so moving the clock by 86400 makes the active
  // record just stale.
  h.now = kNow + 86400;
  h.tracker->refresh_if_stale();
  ASSERT_TRUE(h.changes.wait_for(2));
  // Two calls in all also confirms that the refresh of the fresh record in between started no
  // scan.
  EXPECT_EQ(h.scanner.calls.load(), 2);
}

TEST(RefreshIfStale, DueDeepScanStartsARescanThatUsesTheCache) {
  Harness h(/*deep_enabled=*/true);
  h.cache_record(kNow - 10);
  // Makes the fresh cached record active, so the quick result is not due. The missing deep result
  // is then the only reason to start the thread, which takes the record from the cache and does
  // not call the scanner.
  h.tracker->write_active([&](std::optional<ProjectTerms>& active) { active = load_cached(h.cache, h.repo.path()); });
  h.tracker->refresh_if_stale();
  ASSERT_TRUE(h.changes.wait_for(1));
  EXPECT_EQ(h.scanner.calls.load(), 0);
  ASSERT_EQ(h.deep().size(), 1u);
  EXPECT_FALSE(h.deep()[0].force);
}

// Without a root no project becomes active, so there is no fresh record that could hold back the
// next call. Each call runs a thread, and each thread reports a change.
TEST(RefreshIfStale, WithoutAGitRootEveryCallStartsAThread) {
  Harness h(false, /*with_repo=*/false);
  h.tracker->refresh_if_stale();
  ASSERT_TRUE(h.changes.wait_for(1));
  h.tracker->refresh_if_stale();
  ASSERT_TRUE(h.changes.wait_for(2));
  EXPECT_FALSE(h.tracker->active());
}

TEST(RunningGuard, AFailingScanThreadResetsItsStateAndReports) {
  log::CaptureLogs logs;
  Harness h;
  TrackerOptions options;
  options.cache_dir = h.cache;
  options.project_dir = h.repo.path();
  // The lambda has no return statement, so the return type is written out to fit the scanner
  // option.
  options.scanner = [](const fs::path&) -> ProjectTerms { sayo::fatal("scan exploded"); };
  auto tracker = ProjectTracker::create(std::move(options));
  Counter changes;
  tracker->set_on_changed([&] { changes.hit(); });
  tracker->refresh_if_stale();
  // The report comes even though the scan failed. Without it, and without the cleared flag, a
  // listener would go on showing a running scan and later refreshes would start nothing.
  ASSERT_TRUE(changes.wait_for(1));
  EXPECT_FALSE(tracker->scanning.load());
  EXPECT_EQ(logs.count("project scan thread panicked; state reset"), 1u);
  EXPECT_FALSE(tracker->active());

  // The guard of a deep-scan thread also clears the progress.
  tracker->set_progress(DeepProgress{1, 2, 3});
  // Set by hand, since the work of the guard is done when its scope ends: it clears the flag it
  // was given, clears the progress and reports the change.
  tracker->deep_scanning = true;
  { RunningGuard guard(tracker->deep_scanning, tracker, /*clears_progress=*/true); }
  EXPECT_FALSE(tracker->progress());
  EXPECT_FALSE(tracker->deep_scanning.load());
  EXPECT_EQ(changes.count(), 2);
  // The count is still one, because a guard whose scope ends normally logs nothing.
  EXPECT_EQ(logs.count("project scan thread panicked; state reset"), 1u);
}

TEST(View, SnapshotOfFlagsFolderProgressAndProject) {
  Harness h;
  ProjectView empty = h.tracker->view();
  EXPECT_TRUE(empty.enabled);
  EXPECT_FALSE(empty.deep_enabled);
  EXPECT_EQ(empty.project_dir, h.repo.path().string());
  EXPECT_FALSE(empty.project);
  EXPECT_FALSE(empty.deep_progress);

  h.tracker->set_project_dir(h.repo.path() / "src");
  h.tracker->set_progress(DeepProgress{3, 9, 1500});
  ASSERT_TRUE(h.tracker->activate(h.repo.path() / "src", false));
  ProjectView view = h.tracker->view();
  // The view shows the folder that was set, while the project in it carries the root found above
  // that folder.
  EXPECT_EQ(view.project_dir, (h.repo.path() / "src").string());
  ASSERT_TRUE(view.project);
  EXPECT_EQ(view.project->root, h.repo.path());
  EXPECT_EQ(view.deep_progress, (DeepProgress{3, 9, 1500}));

  h.tracker->set_project_dir(fs::path(std::string("/tmp/bad\xff")));
  // The bad byte is replaced here, because the folder is only shown. The root of a record is
  // treated differently: writing it as JSON fails.
  EXPECT_EQ(h.tracker->view().project_dir, "/tmp/bad\xef\xbf\xbd");
}

// Switching the project scan off drops the active project at once. Neither direction calls the
// change callback, so whoever changes the setting has to pass the news on.
TEST(ApplyScanSettings, ProjectSwitchOffClearsWithoutAReport) {
  Harness h;
  ASSERT_TRUE(h.tracker->activate(h.repo.path(), false));
  h.tracker->apply_scan_settings(false, false);
  EXPECT_FALSE(h.tracker->enabled.load());
  EXPECT_FALSE(h.tracker->active());
  EXPECT_EQ(h.changes.count(), 0);
  h.tracker->apply_scan_settings(true, false);
  EXPECT_TRUE(h.tracker->enabled.load());
  EXPECT_EQ(h.changes.count(), 0);
}

TEST(ApplyScanSettings, DeepSwitchOnAsksForAForcedScanOfTheActiveRoot) {
  Harness h;
  h.tracker->apply_scan_settings(true, true);  // no project active: nothing asked
  EXPECT_TRUE(h.tracker->deep_enabled.load());
  EXPECT_TRUE(h.deep().empty());
  // Set directly, past apply_scan_settings. The activation that follows then asks for no deep
  // scan, and the next call sees a real change from off to on.
  h.tracker->deep_enabled = false;
  ASSERT_TRUE(h.tracker->activate(h.repo.path(), false));
  h.tracker->apply_scan_settings(true, true);
  ASSERT_EQ(h.deep().size(), 1u);
  EXPECT_EQ(h.deep()[0].root, h.repo.path());
  EXPECT_TRUE(h.deep()[0].force);
  h.tracker->apply_scan_settings(true, true);  // unchanged: nothing more
  EXPECT_EQ(h.deep().size(), 1u);
}

TEST(ApplyScanSettings, DeepSwitchOffDropsCodeTermsSavesAndReports) {
  Harness h(/*deep_enabled=*/true);
  // Both results in the cache are fresh, so the activation brings in the code term without asking
  // for a scan.
  h.cache_record(kNow - 10, true, kNow - 10);
  ASSERT_TRUE(h.tracker->activate(h.repo.path(), false));
  ASSERT_EQ(h.tracker->active()->terms.size(), 2u);
  h.tracker->apply_scan_settings(true, false);
  auto active = h.tracker->active();
  ASSERT_TRUE(active);
  EXPECT_EQ(active->terms, (std::vector<ProjectTerm>{{"cached", {}, TermOrigin::manifest}}));
  // The time goes together with the code terms. If it stayed, a later activation with the switch
  // on would take the deep result for fresh although its terms are gone.
  EXPECT_FALSE(active->deep_scanned_at);
  // The reduced record is saved too; otherwise the next activation would bring the code terms back
  // from the cache.
  EXPECT_EQ(*load_cached(h.cache, h.repo.path()), *active);
  EXPECT_EQ(h.changes.count(), 1);

  // Without an active project the switch is still reported.
  h.tracker->apply_scan_settings(false, true);
  // The call before switched the project off, which clears the active record without a report, and
  // the deep scan on. Only this step from on to off adds to the count.
  h.tracker->apply_scan_settings(false, false);
  EXPECT_EQ(h.changes.count(), 2);
}

TEST(Tracker, RealScanOfARepositoryIsCachedAndAnnouncedOnce) {
  TempDir repo;
  TempDir cache;
  git_init(repo.path());
  write_file(repo / ".sayo-terms", "kube ctl = kubectl\n");
  write_file(repo / "zwidgets" / "zgadget.rs");
  // No scanner, clock or deep_scan is set, so the tracker runs with its own defaults and the real
  // quick scan reads the folder.
  TrackerOptions options;
  options.cache_dir = cache.path();
  options.project_dir = repo.path();
  auto tracker = ProjectTracker::create(std::move(options));
  std::vector<std::size_t> notices;
  tracker->set_notifier([&](const ProjectTerms& terms) { notices.push_back(terms.terms.size()); });

  auto result = tracker->activate(repo.path(), false);
  ASSERT_TRUE(result);
  std::vector<std::string> forms;
  for (const auto& t : result->terms) forms.push_back(t.written_form);
  // The terms file comes first, then the walk with the folder before the file inside it. The .git
  // folder starts with a dot and gives no name.
  EXPECT_EQ(forms, (std::vector<std::string>{"kubectl", "zwidgets", "zgadget"}));
  EXPECT_EQ(notices, std::vector<std::size_t>{3});
  auto cached = load_cached(cache.path(), repo.path());
  ASSERT_TRUE(cached);
  EXPECT_EQ(*cached, *result);
  EXPECT_TRUE(cached->notified);

  // The subfolder leads to the same root, so even a forced rescan finds the mark in place and
  // gives no second notice.
  ASSERT_TRUE(tracker->activate(repo.path() / "zwidgets", true));
  EXPECT_EQ(notices.size(), 1u);
}

}  // namespace
}  // namespace sayo::project
