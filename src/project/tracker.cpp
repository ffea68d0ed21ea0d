/*
 * Keeps the term record of one git root current in memory and on disk. activate resolves the root,
 * takes the cached record or runs a quick scan, publishes it in active_ and may request a deep
 * scan. That scan works on its own thread and returns through merge_deep_result, which updates the
 * record if its root is still active and otherwise just the cache file. Each scan thread started
 * here is claimed beforehand by swapping an atomic flag to true, and RunningGuard gives the flag
 * back however the thread body ends. Progress and changes reach the interface through view and the
 * change callback.
 */
#include "project/tracker.hpp"

#include <exception>
#include <unordered_set>

#include "deep_scan/code_scan.hpp"
#include "deep_scan/unicode.hpp"
#include "json/strict.hpp"
#include "log/log.hpp"
#include "project/cache.hpp"
#include "project/quick_scan.hpp"
#include "runtime/task.hpp"

namespace sayo::project {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "sayo_desktop_lib::project";

// The parent as a path library without a file system sees it: none for "" and "/", "" for a
// bare name; trailing and repeated separators do not count as components.
std::optional<fs::path> parent_of(const fs::path& path) {
  // Keeps at least one character, so "/" and "//" both end as "/" and not as an empty path.
  auto strip_separators = [](std::string_view text) {
    while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
    return text;
  };
  const std::string_view text = strip_separators(path.native());
  if (text.empty() || text == "/") return std::nullopt;
  const std::size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) return fs::path();
  // Without this case the parent of "/a" would become "", which find_root would look up relative
  // to the working directory.
  if (slash == 0) return fs::path("/");
  // Strips again for doubled separators: "/a//b/" is first cut to "/a//b", then at the last slash
  // to "/a/", and ends as "/a".
  return fs::path(std::string(strip_separators(text.substr(0, slash))));
}

}  // namespace

std::optional<fs::path> find_root(const fs::path& path) {
  std::error_code ec;
  fs::path current;
  // The error_code overload turns a failed lookup into false, so an unreadable or vanished path
  // starts at its parent instead of throwing.
  if (fs::is_directory(path, ec)) {
    current = path;
  } else {
    auto parent = parent_of(path);
    if (!parent) return std::nullopt;
    current = std::move(*parent);
  }
  // Ends because each parent is shorter, down to "/" or "", which have none. For a relative path
  // the last place tried is ".git" in the working directory.
  while (true) {
    if (fs::exists(current / ".git", ec)) return current;
    auto parent = parent_of(current);
    if (!parent) return std::nullopt;
    current = std::move(*parent);
  }
}

// The tracker must be owned by a shared_ptr because the scan threads are started with
// shared_from_this, which throws without such an owner. make_shared needs a public constructor;
// the Private tag marks it as not meant for direct use.
std::shared_ptr<ProjectTracker> ProjectTracker::create(TrackerOptions options) {
  return std::make_shared<ProjectTracker>(Private{}, std::move(options));
}

ProjectTracker::ProjectTracker(Private, TrackerOptions options)
    : enabled(options.enabled),
      deep_enabled(options.deep_enabled),
      cache_dir_(std::move(options.cache_dir)),
      clock_(std::move(options.clock)),
      scanner_(std::move(options.scanner)),
      deep_scan_(std::move(options.deep_scan)),
      code_scanner_(std::move(options.code_scanner)),
      project_dir_(std::move(options.project_dir)) {}

std::uint64_t ProjectTracker::now() const { return clock_ ? clock_() : now_secs(); }

ProjectTerms ProjectTracker::run_scan(const fs::path& root) const { return scanner_ ? scanner_(root) : scan(root); }

void ProjectTracker::set_notifier(Notifier notifier) { notifier_.store(std::move(notifier)); }

void ProjectTracker::set_on_changed(ChangeCallback on_changed) { on_changed_.store(std::move(on_changed)); }

void ProjectTracker::notify_changed() const {
  on_changed_.read([](const ChangeCallback& callback) {
    if (callback) callback();
  });
}

ProjectView ProjectTracker::view() const {
  ProjectView view;
  view.enabled = enabled.load();
  view.scanning = scanning.load();
  view.deep_enabled = deep_enabled.load();
  view.deep_scanning = deep_scanning.load();
  // The only nesting of the tracker's locks: progress, then project_dir, then active.
  progress_.read([&](const std::optional<DeepProgress>& progress) {
    view.deep_progress = progress;
    if (auto dir = project_dir()) view.project_dir = json::lossy_utf8(dir->native());
    view.project = active();
  });
  return view;
}

std::optional<ProjectTerms> ProjectTracker::activate(const std::optional<fs::path>& path, bool force) {
  const std::optional<fs::path> root = path ? find_root(*path) : std::nullopt;
  if (!root) {
    active_.store(std::nullopt);
    return std::nullopt;
  }
  const std::uint64_t now_time = now();
  // Loaded even for a forced scan, because the notified flag has to be carried over to the new
  // record.
  const std::optional<ProjectTerms> cached = load_cached(cache_dir_, *root);

  ProjectTerms result;
  bool scanned = true;
  // A record scanned at 1000 is used up to 87399 and rescanned from 87400, when its age reaches
  // 86400. A stamp in the future has age 0 and counts as fresh.
  if (cached && !force && !is_stale(cached->scanned_at, now_time)) {
    result = *cached;
    scanned = false;
  } else {
    result = run_scan(*root);
    result.notified = cached ? cached->notified : false;
  }

  // Saved before any deep scan is requested, since that thread reads the cache file. A failed save
  // is just logged; the result is still used.
  if (scanned) {
    if (auto saved = save_cached(cache_dir_, result); !saved) {
      log::warn(kTarget, "project cache save failed", {{"err", saved.error().display()}});
    }
  }

  // The first non-empty result of a root gets the notice, once; a root without terms waits.
  if (!result.notified && !result.terms.empty()) {
    // Runs on this thread before the record is published, so a notifier that asks for active()
    // still gets the previous project.
    notifier_.read([&](const Notifier& notifier) {
      if (notifier) notifier(result);
    });
    // Saved a second time so that the notice is remembered after a restart. The mark is set even
    // when no notifier is installed.
    result.notified = true;
    (void)save_cached(cache_dir_, result);
  }

  // Must come before the deep scan request. A merge that finished earlier would be overwritten in
  // memory by this store.
  active_.store(result);

  if (deep_enabled.load() &&
      (force || !result.deep_scanned_at || is_stale(*result.deep_scanned_at, now_time))) {
    spawn_deep_scan(*root, force);
  }
  return result;
}

void ProjectTracker::refresh_if_stale() {
  if (!enabled.load()) return;
  std::optional<fs::path> dir = project_dir();
  if (!dir) return;
  const std::uint64_t now_time = now();
  const bool deep = deep_enabled.load();
  const bool due = active_.read([&](const std::optional<ProjectTerms>& active) {
    if (!active) return true;
    if (is_stale(active->scanned_at, now_time)) return true;
    return deep && (!active->deep_scanned_at || is_stale(*active->deep_scanned_at, now_time));
  });
  if (!due) return;
  // The swap returns the old value, so of several callers arriving together one alone sees false
  // and starts the thread.
  if (scanning.exchange(true)) return;  // a rescan thread runs

  auto self = shared_from_this();
  auto started = rt::spawn_thread("sayo-project-scan", [self, dir = std::move(*dir)] {
    // Built first, so the flag is released even if activate throws. Force is false below: when
    // just the deep result is due, a fresh cached quick scan is reused.
    RunningGuard guard(self->scanning, self, /*clears_progress=*/false);
    (void)self->activate(dir, false);
  });
  if (!started) {
    log::warn(kTarget, "project scan thread failed to start", {{"err", started.error()}});
    // No thread means no RunningGuard, so the claim has to be undone here or later refreshes would
    // all return early.
    scanning.store(false);
  }
}

void ProjectTracker::spawn_deep_scan(const fs::path& root, bool force) {
  // An injected starter is called before the flag is claimed, so deep_scanning is neither set nor
  // released for it here.
  if (deep_scan_) {
    deep_scan_(*this, root, force);
    return;
  }
  if (deep_scanning.exchange(true)) return;  // one runs; a second request is not queued
  auto self = shared_from_this();
  auto started = rt::spawn_thread("sayo-deep-scan", [self, root, force] { self->run_deep_scan(root, force); });
  if (!started) {
    log::warn(kTarget, "deep scan thread failed to start", {{"err", started.error()}});
    deep_scanning.store(false);
  }
}

void ProjectTracker::run_deep_scan(const fs::path& root, bool force) {
  // Precedes the freshness check, so the early return also releases the flag and reports.
  RunningGuard guard(deep_scanning, shared_from_this(), /*clears_progress=*/true);

  if (!force) {
    const std::optional<ProjectTerms> cached = load_cached(cache_dir_, root);
    if (cached && cached->deep_scanned_at && !is_stale(*cached->deep_scanned_at, now())) return;
  }

  const auto start = std::chrono::steady_clock::now();
  auto elapsed_ms = [start] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  };
  progress_.store(DeepProgress{0, 0, 0});
  notify_changed();
  const auto on_progress = [&](std::size_t done, std::size_t total) {
    progress_.store(DeepProgress{done, total, elapsed_ms()});
    notify_changed();
  };
  const auto deadline = start + kDeepScanBudget;
  const std::vector<ProjectTerm> found =
      code_scanner_ ? code_scanner_(root, deadline, on_progress) : deep_scan::scan_code(root, deadline, on_progress);
  // No report here: the guard's report follows the merge, so listeners then read the final list.
  progress_.store(std::nullopt);
  log::info(kTarget, "deep scan finished",
            {{"root", json::lossy_utf8(root.native())}, {"terms", found.size()}, {"elapsed_ms", elapsed_ms()}});

  merge_deep_result(root, found);
}

void ProjectTracker::merge_deep_result(const fs::path& root, const std::vector<ProjectTerm>& found) {
  // The write lock of the active project is held across the load, merge and save, so the
  // pipeline's read of the terms waits for the merged list. The switch is read under it too:
  // a switch-off that stored false before this lock was taken drops the result, and one that
  // comes later drops the merged terms itself.
  active_.write([&](std::optional<ProjectTerms>& active) {
    if (!deep_enabled.load()) return;
    const bool still_active = active && same_path(active->root, root);
    // The merge works on a copy, so an exception on the way leaves the active record as it was.
    // With no record in memory or cache the result is dropped.
    std::optional<ProjectTerms> base = still_active ? active : load_cached(cache_dir_, root);
    if (!base) return;
    base->terms = merge_code_terms(std::move(base->terms), found);
    // Stamped even when nothing was found, so an empty result also counts as fresh for a day.
    base->deep_scanned_at = now();
    if (auto saved = save_cached(cache_dir_, *base); !saved) {
      log::warn(kTarget, "project cache save failed after deep scan", {{"err", saved.error().display()}});
    }
    // Skipped when the user has moved to another project, whose record must not be replaced.
    if (still_active) active = std::move(base);
  });
}

// With terms A (manifest), old (code), p (path) and found a, B, b, the result is A, B, p: "a"
// matches A and "b" matches B. A found term that equals a path term is dropped too. The position
// of the first path term is looked up after the erase, which would invalidate it.
std::vector<ProjectTerm> merge_code_terms(std::vector<ProjectTerm> terms, const std::vector<ProjectTerm>& found) {
  std::erase_if(terms, [](const ProjectTerm& term) { return term.origin == TermOrigin::code; });
  std::unordered_set<std::string> seen;
  for (const ProjectTerm& term : terms) seen.insert(unicode::to_lower(term.written_form));
  const auto insert_at = std::ranges::find(terms, TermOrigin::path, &ProjectTerm::origin);

  std::vector<ProjectTerm> merged;
  merged.reserve(terms.size() + found.size());
  merged.insert(merged.end(), std::make_move_iterator(terms.begin()), std::make_move_iterator(insert_at));
  for (const ProjectTerm& term : found) {
    if (seen.insert(unicode::to_lower(term.written_form)).second) merged.push_back(term);
  }
  merged.insert(merged.end(), std::make_move_iterator(insert_at), std::make_move_iterator(terms.end()));
  // Path terms go first: with 200 terms before them and 150 new ones, a limit of 300 cuts every
  // path term and the last 50 code terms.
  if (merged.size() > kMaxTerms) merged.resize(kMaxTerms);
  return merged;
}

void ProjectTracker::apply_scan_settings(bool project_scan_enabled, bool deep_scan_enabled) {
  enabled.store(project_scan_enabled);
  // Done before the deep switch is handled, so with project scanning off no root is left below to
  // scan or to save.
  if (!project_scan_enabled) active_.store(std::nullopt);  // no report: the switch is the news
  if (deep_scan_enabled == deep_enabled.load()) return;
  deep_enabled.store(deep_scan_enabled);
  if (deep_scan_enabled) {
    auto root = active_.read([](const std::optional<ProjectTerms>& active) -> std::optional<fs::path> {
      if (!active) return std::nullopt;
      return active->root;
    });
    // Called after the read lock is released, because a starter may itself need the active
    // record's write lock.
    if (root) spawn_deep_scan(*root, true);
    return;
  }
  auto copy = active_.write([](std::optional<ProjectTerms>& active) -> std::optional<ProjectTerms> {
    if (!active) return std::nullopt;
    std::erase_if(active->terms, [](const ProjectTerm& term) { return term.origin == TermOrigin::code; });
    // Without a stamp the record counts as never deep scanned, so a later activate with the switch
    // on requests a new scan.
    active->deep_scanned_at.reset();
    return active;
  });
  if (copy) (void)save_cached(cache_dir_, *copy);
  notify_changed();
}

RunningGuard::RunningGuard(std::atomic<bool>& flag, std::shared_ptr<ProjectTracker> tracker, bool clears_progress)
    : flag_(flag),
      tracker_(std::move(tracker)),
      clears_progress_(clears_progress),
      uncaught_at_start_(std::uncaught_exceptions()) {}

RunningGuard::~RunningGuard() {
  // Compares counts instead of testing for any exception, so a guard created during another
  // unwinding does not report a failure of its own.
  const bool unwinding = std::uncaught_exceptions() > uncaught_at_start_;
  // Runs while a failure may be unwinding: nothing here may throw.
  try {
    // Cleared before the flag is released; afterwards a new scan could claim it and have its own
    // progress wiped.
    if (clears_progress_) tracker_->progress_.store(std::nullopt);
    flag_.store(false);
    if (unwinding) log::error(kTarget, "project scan thread panicked; state reset");
    tracker_->notify_changed();
  } catch (...) {
    flag_.store(false);
  }
}

}  // namespace sayo::project
