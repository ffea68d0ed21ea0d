// The deep-scan thread of the tracker: one at a time, freshness, progress, the merge into the
// active record or the cache file, the switch turned off mid-scan, and a real scan of a real
// repository.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fixture.hpp"
#include "lib/fatal.hpp"
#include "log/log.hpp"
#include "project/cache.hpp"
#include "project/tracker.hpp"

namespace sayo::project {
namespace {

namespace fs = std::filesystem;

using test::Counter;
using test::Gate;
using test::git_init;
using test::TempDir;
using test::write_file;
using Forms = std::vector<std::string>;

constexpr std::uint64_t kNow = 1'800'000'000;

ProjectTerm term(std::string form, TermOrigin origin) { return {std::move(form), {}, origin}; }

Forms forms_of(const std::vector<ProjectTerm>& terms) {
  Forms forms;
  for (const auto& t : terms) forms.push_back(t.written_form);
  return forms;
}

bool wait_until(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(MergeCodeTerms, CodeTermsGoBeforeThePathTermsWithoutRepeats) {
  using O = TermOrigin;
  // A found term equal to a manifest term but for case is not added; of two found terms equal
  // but for case the first stays; old code terms go.
  EXPECT_EQ(merge_code_terms({term("kubectl", O::sayo_terms), term("Widget", O::manifest), term("oldCode", O::code),
                              term("srcTree", O::path)},
                             {term("widget", O::code), term("zorbFlux", O::code), term("ZORBFLUX", O::code)}),
            (std::vector<ProjectTerm>{term("kubectl", O::sayo_terms), term("Widget", O::manifest),
                                      term("zorbFlux", O::code), term("srcTree", O::path)}));
  // Without path terms the found terms are appended.
  EXPECT_EQ(forms_of(merge_code_terms({term("kubectl", O::sayo_terms)}, {term("zorbFlux", O::code)})),
            (Forms{"kubectl", "zorbFlux"}));
  // Nothing found still removes the old code terms.
  EXPECT_EQ(forms_of(merge_code_terms({term("a1x", O::manifest), term("old", O::code), term("p1x", O::path)}, {})),
            (Forms{"a1x", "p1x"}));

  // 250 terms, then 40 path terms, merged with 20 code terms: the list is cut to 300, losing
  // the last 10 path terms.
  std::vector<ProjectTerm> base;
  for (int i = 0; i < 250; ++i) base.push_back(term("m" + std::to_string(i), O::manifest));
  for (int i = 0; i < 40; ++i) base.push_back(term("p" + std::to_string(i), O::path));
  std::vector<ProjectTerm> found;
  for (int i = 0; i < 20; ++i) found.push_back(term("c" + std::to_string(i), O::code));
  const auto merged = merge_code_terms(base, found);
  ASSERT_EQ(merged.size(), 300u);
  EXPECT_EQ(merged[249].written_form, "m249");
  EXPECT_EQ(merged[250].written_form, "c0");
  EXPECT_EQ(merged[269].written_form, "c19");
  EXPECT_EQ(merged[270].written_form, "p0");
  EXPECT_EQ(merged[299].written_form, "p29");
}

// A tracker whose code scan is a stand-in that can be held while it runs.
struct DeepHarness {
  TempDir repo;
  TempDir cache_parent;
  fs::path cache = cache_parent / "projects";
  std::atomic<std::uint64_t> now{kNow};
  Gate gate;
  std::atomic<int> scans{0};
  std::vector<ProjectTerm> found{term("zorbFlux", TermOrigin::code)};
  std::vector<std::pair<std::size_t, std::size_t>> progress_seen;
  std::vector<std::optional<DeepProgress>> progress_stored;
  Counter changes;
  std::shared_ptr<ProjectTracker> tracker;

  DeepHarness() {
    git_init(repo.path());
    TrackerOptions options;
    options.cache_dir = cache;
    options.project_dir = repo.path();
    options.deep_enabled = true;
    options.clock = [this] { return now.load(); };
    options.scanner = [this](const fs::path& root) {
      ProjectTerms r;
      r.root = root;
      r.scanned_at = now.load();
      r.terms = {term("kubectl", TermOrigin::sayo_terms), term("srcTree", TermOrigin::path)};
      return r;
    };
    options.code_scanner = [this](const fs::path&, std::chrono::steady_clock::time_point deadline,
                                  const std::function<void(std::size_t, std::size_t)>& on_progress) {
      ++scans;
      EXPECT_GT(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(25));
      progress_stored.push_back(tracker->progress());
      for (auto [done, total] : {std::pair<std::size_t, std::size_t>{0, 2}, {0, 2}, {1, 2}, {2, 2}}) {
        on_progress(done, total);
        progress_stored.push_back(tracker->progress());
      }
      gate.pass();
      return found;
    };
    tracker = ProjectTracker::create(std::move(options));
    tracker->set_on_changed([this] { changes.hit(); });
  }

  bool finished() {
    return wait_until([&] { return !tracker->deep_scanning.load(); });
  }

  void cache_record(std::optional<std::uint64_t> deep_scanned_at) {
    ProjectTerms r;
    r.root = repo.path();
    r.scanned_at = kNow;
    r.terms = {term("kubectl", TermOrigin::sayo_terms), term("oldCode", TermOrigin::code)};
    r.notified = true;
    r.deep_scanned_at = deep_scanned_at;
    ASSERT_TRUE(save_cached(cache, r));
  }
};

TEST(DeepScan, MergesIntoTheActiveRecordAndItsCacheWithProgress) {
  log::CaptureLogs logs;
  DeepHarness h;
  h.tracker->deep_enabled = false;
  ASSERT_TRUE(h.tracker->activate(h.repo.path(), false));
  const int changes_before = h.changes.count();
  h.now = kNow + 100;

  h.tracker->spawn_deep_scan(h.repo.path(), false);
  ASSERT_TRUE(h.finished());
  // The deep-scan switch is off: the result is dropped, the guard still reports.
  EXPECT_FALSE(h.tracker->active()->deep_scanned_at);

  h.tracker->deep_enabled = true;
  h.tracker->spawn_deep_scan(h.repo.path(), false);
  ASSERT_TRUE(h.finished());
  auto active = h.tracker->active();
  ASSERT_TRUE(active);
  EXPECT_EQ(forms_of(active->terms), (Forms{"kubectl", "zorbFlux", "srcTree"}));
  EXPECT_EQ(active->deep_scanned_at, kNow + 100);
  EXPECT_EQ(active->scanned_at, kNow) << "the quick scan's time stays";
  EXPECT_EQ(*load_cached(h.cache, h.repo.path()), *active);
  EXPECT_FALSE(h.tracker->progress());
  EXPECT_EQ(logs.count("deep scan finished"), 2u);

  // Progress: 0/0 before the scan, then every report with its elapsed time; one change at the
  // start, one per report and one at the end, for each of the two scans.
  ASSERT_EQ(h.progress_stored.size(), 10u);
  EXPECT_EQ(h.progress_stored[5], (DeepProgress{0, 0, 0}));
  for (std::size_t i = 6; i < 10; ++i) ASSERT_TRUE(h.progress_stored[i]);
  EXPECT_EQ(h.progress_stored[8]->files_done, 1u);
  EXPECT_EQ(h.progress_stored[9]->files_total, 2u);
  EXPECT_TRUE(h.changes.wait_for(changes_before + 12));
  EXPECT_EQ(h.changes.count(), changes_before + 12);
}

TEST(DeepScan, OneAtATimeAndAForcedRequestWhileOneRunsIsDropped) {
  DeepHarness h;
  h.gate.hold();
  h.tracker->spawn_deep_scan(h.repo.path(), false);
  h.tracker->spawn_deep_scan(h.repo.path(), false);  // in quick succession: one thread
  ASSERT_TRUE(wait_until([&] { return h.scans.load() == 1; }));
  EXPECT_TRUE(h.tracker->deep_scanning.load());
  EXPECT_TRUE(h.tracker->view().deep_scanning);
  h.tracker->spawn_deep_scan(h.repo.path(), true);  // forced, and dropped all the same
  h.gate.release();
  ASSERT_TRUE(h.finished());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(h.scans.load(), 1) << "requests made while a scan runs are not queued";
}

TEST(DeepScan, AFreshCachedResultIsNotRedoneUnlessForced) {
  struct Case {
    std::optional<std::uint64_t> deep_scanned_at;
    bool force;
    bool scanned;
  };
  for (const Case& c : {Case{kNow - 86399, false, false}, Case{kNow - 86400, false, true},
                        Case{kNow - 10, true, true}, Case{std::nullopt, false, true}}) {
    DeepHarness h;
    h.cache_record(c.deep_scanned_at);
    h.tracker->deep_scanning = true;  // claimed as spawn_deep_scan would
    h.tracker->run_deep_scan(h.repo.path(), c.force);
    EXPECT_EQ(h.scans.load(), c.scanned ? 1 : 0);
    EXPECT_FALSE(h.tracker->deep_scanning.load());
    EXPECT_GE(h.changes.count(), 1) << "a change is reported even without a scan";
    // Not active: the merge goes to the cache file only.
    EXPECT_FALSE(h.tracker->active());
    const auto cached = load_cached(h.cache, h.repo.path());
    ASSERT_TRUE(cached);
    EXPECT_EQ(forms_of(cached->terms), c.scanned ? (Forms{"kubectl", "zorbFlux"}) : (Forms{"kubectl", "oldCode"}));
  }
}

TEST(DeepScan, SwitchedOffMidScanMergesAndSavesNothing) {
  DeepHarness h;
  h.gate.hold();
  ASSERT_TRUE(h.tracker->activate(h.repo.path(), false));
  ASSERT_TRUE(wait_until([&] { return h.scans.load() == 1; }));
  h.tracker->apply_scan_settings(true, false);
  h.gate.release();
  ASSERT_TRUE(h.finished());
  EXPECT_FALSE(h.tracker->progress());
  EXPECT_EQ(forms_of(h.tracker->active()->terms), (Forms{"kubectl", "srcTree"}));
  EXPECT_FALSE(h.tracker->active()->deep_scanned_at);
  EXPECT_EQ(*load_cached(h.cache, h.repo.path()), *h.tracker->active());
}

TEST(DeepScan, AnotherFolderChosenMidScanGetsNothingAndTheOldRootsCacheGetsTheMerge) {
  DeepHarness h;
  TempDir other;
  git_init(other.path());
  h.gate.hold();
  ASSERT_TRUE(h.tracker->activate(h.repo.path(), false));
  ASSERT_TRUE(wait_until([&] { return h.scans.load() == 1; }));
  h.tracker->deep_enabled = false;  // so the new activation asks for no deep scan of its own
  ASSERT_TRUE(h.tracker->activate(other.path(), false));
  h.tracker->deep_enabled = true;
  h.gate.release();
  ASSERT_TRUE(h.finished());
  EXPECT_EQ(h.tracker->active()->root, other.path());
  EXPECT_EQ(forms_of(h.tracker->active()->terms), (Forms{"kubectl", "srcTree"}));
  EXPECT_EQ(forms_of(load_cached(h.cache, h.repo.path())->terms), (Forms{"kubectl", "zorbFlux", "srcTree"}));

  // A root with no record at all, active or cached, gets nothing saved.
  TempDir unknown;
  h.tracker->deep_scanning = true;
  h.tracker->run_deep_scan(unknown.path(), true);
  EXPECT_FALSE(load_cached(h.cache, unknown.path()));
}

// A quick rescan stored while the deep scan ran is the base of the merge.
TEST(DeepScan, ARescanDuringTheScanIsTheBaseOfTheMerge) {
  DeepHarness h;
  h.gate.hold();
  ASSERT_TRUE(h.tracker->activate(h.repo.path(), false));
  ASSERT_TRUE(wait_until([&] { return h.scans.load() == 1; }));
  h.now = kNow + 5;
  ASSERT_TRUE(h.tracker->activate(h.repo.path(), true));  // its own deep-scan request is dropped
  h.gate.release();
  ASSERT_TRUE(h.finished());
  EXPECT_EQ(h.scans.load(), 1);
  EXPECT_EQ(h.tracker->active()->scanned_at, kNow + 5);
  EXPECT_EQ(forms_of(h.tracker->active()->terms), (Forms{"kubectl", "zorbFlux", "srcTree"}));
}

// A deep scan that fails on its thread leaves the tracker usable: flag and progress cleared,
// the change reported, the active project untouched.
TEST(DeepScan, AFailingScanResetsItsState) {
  log::CaptureLogs logs;
  TempDir repo;
  TempDir cache;
  git_init(repo.path());
  TrackerOptions options;
  options.cache_dir = cache.path();
  options.code_scanner = [](const fs::path&, std::chrono::steady_clock::time_point,
                            const std::function<void(std::size_t, std::size_t)>& on_progress) -> std::vector<ProjectTerm> {
    on_progress(0, 3);
    sayo::fatal("deep scan exploded");
  };
  auto tracker = ProjectTracker::create(std::move(options));
  Counter changes;
  tracker->set_on_changed([&] { changes.hit(); });
  tracker->spawn_deep_scan(repo.path(), true);
  ASSERT_TRUE(changes.wait_for(3));  // start, the one report, the guard
  ASSERT_TRUE(wait_until([&] { return !tracker->deep_scanning.load(); }));
  EXPECT_FALSE(tracker->progress());
  EXPECT_EQ(logs.count("project scan thread panicked; state reset"), 1u);
  EXPECT_FALSE(load_cached(cache.path(), repo.path()));
}

// The real thing: a repository with history, the real quick scan and the real deep scan on
// their own threads.
TEST(DeepScan, RealRepositoryGetsCodeTermsBeforeItsPathTerms) {
  TempDir repo;
  TempDir cache;
  git_init(repo.path());
  write_file(repo / ".sayo-terms", "kube ctl = kubectl\n");
  for (const char* name : {"alpha.ts", "beta.ts", "gamma.ts"}) {
    write_file(repo / "zwidgets" / name, "export function renderZorbView() { return loadQuxelData(); }\n");
  }
  test::run("cd " + test::quoted(repo.path()) +
            " && git add -A && git -c user.name=t -c user.email=t@example.com commit -qm one");
  TrackerOptions options;
  options.cache_dir = cache.path();
  options.project_dir = repo.path();
  options.deep_enabled = true;
  auto tracker = ProjectTracker::create(std::move(options));
  ASSERT_TRUE(tracker->activate(repo.path(), false));
  ASSERT_TRUE(wait_until([&] {
    auto active = tracker->active();
    return active && active->deep_scanned_at && !tracker->deep_scanning.load();
  }));
  const auto active = tracker->active();
  const Forms forms = forms_of(active->terms);
  ASSERT_GE(forms.size(), 4u);
  EXPECT_EQ(forms.front(), "kubectl");
  EXPECT_EQ(forms.back(), "zwidgets");
  const auto code = std::ranges::find(active->terms, TermOrigin::code, &ProjectTerm::origin);
  ASSERT_NE(code, active->terms.end());
  for (const char* name : {"renderZorbView", "loadQuxelData"}) {
    EXPECT_NE(std::ranges::find(forms, name), forms.end()) << name;
  }
  EXPECT_EQ(*load_cached(cache.path(), repo.path()), *active);
}

}  // namespace
}  // namespace sayo::project
