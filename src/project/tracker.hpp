// ProjectTracker: the project the user dictates in. It finds the git root of the chosen folder,
// loads and saves the per-project cache, runs the quick scan, asks for the deep scan, gives
// the first-scan notice once per root and reports every change.
//
// One tracker lives from set-up to exit, shared through std::shared_ptr (create()). Every
// member function may be called from any thread: each field has its own lock, held only to
// copy, store or call. Callbacks run on the reporting thread while their field's read lock is
// held, so a callback must not install a callback.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "project/records.hpp"

namespace sayo::project {

inline constexpr std::uint64_t kStaleAfterSecs = 86400;
inline constexpr std::chrono::seconds kDeepScanBudget{30};

// A value behind a read-write lock.
template <typename T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}

  T copy() const {
    std::shared_lock lock(mutex_);
    return value_;
  }
  void store(T value) {
    std::unique_lock lock(mutex_);
    value_ = std::move(value);
  }
  template <typename F>
  decltype(auto) read(F&& f) const {
    std::shared_lock lock(mutex_);
    return std::forward<F>(f)(static_cast<const T&>(value_));
  }
  template <typename F>
  decltype(auto) write(F&& f) {
    std::unique_lock lock(mutex_);
    return std::forward<F>(f)(value_);
  }

 private:
  mutable std::shared_mutex mutex_;
  T value_{};
};

// The nearest folder at or above `path` holding a `.git` entry that exists once links are
// followed (a folder, a file as in linked work trees, or a link to either). A path that is not
// a folder (or no longer exists) starts the search at its parent.
std::optional<std::filesystem::path> find_root(const std::filesystem::path& path);

// Age of a timestamp against `now` (0 when it lies in the future) and the staleness rule.
inline std::uint64_t age_of(std::uint64_t timestamp, std::uint64_t now) { return now > timestamp ? now - timestamp : 0; }
inline bool is_stale(std::uint64_t timestamp, std::uint64_t now) { return age_of(timestamp, now) >= kStaleAfterSecs; }

class ProjectTracker;

using Notifier = std::function<void(const ProjectTerms&)>;
using ChangeCallback = std::function<void()>;
// Starts the deep scan of a root on its own thread and returns at once.
using DeepScanStarter = std::function<void(ProjectTracker&, const std::filesystem::path& root, bool force)>;
// Reads a root's source code into `code` terms before the deadline, reporting (files done,
// files total) as it goes.
using CodeScanner = std::function<std::vector<ProjectTerm>(const std::filesystem::path& root,
                                                           std::chrono::steady_clock::time_point deadline,
                                                           const std::function<void(std::size_t, std::size_t)>& on_progress)>;

// The deep-scan merge: drops the `code` terms, then inserts the found terms whose lower-cased
// form is new (the first of equal ones) in front of the first `path` term, or at the end; at
// most 300 terms, cut from the end.
std::vector<ProjectTerm> merge_code_terms(std::vector<ProjectTerm> terms, const std::vector<ProjectTerm>& found);

struct TrackerOptions {
  std::filesystem::path cache_dir;
  std::optional<std::filesystem::path> project_dir;  // the setting project_dir
  bool enabled = true;                               // project_scan_enabled
  bool deep_enabled = false;                         // deep_scan_enabled
  // Seams for tests; empty means the real thing (now_secs, scan, the "sayo-deep-scan"
  // thread, deep_scan::scan_code).
  std::function<std::uint64_t()> clock;
  std::function<ProjectTerms(const std::filesystem::path&)> scanner;
  DeepScanStarter deep_scan;
  CodeScanner code_scanner;
};

class ProjectTracker : public std::enable_shared_from_this<ProjectTracker> {
  struct Private {};

 public:
  // Reads and creates nothing on disk.
  static std::shared_ptr<ProjectTracker> create(TrackerOptions options);
  ProjectTracker(Private, TrackerOptions options);

  ProjectTracker(const ProjectTracker&) = delete;
  ProjectTracker& operator=(const ProjectTracker&) = delete;

  // The settings switches (plain loads and stores) and the two scan-thread flags (claimed by
  // an atomic swap to true, released by storing false).
  std::atomic<bool> enabled;
  std::atomic<bool> deep_enabled;
  std::atomic<bool> scanning{false};
  std::atomic<bool> deep_scanning{false};

  const std::filesystem::path& cache_dir() const { return cache_dir_; }

  std::optional<std::filesystem::path> project_dir() const { return project_dir_.copy(); }
  void set_project_dir(std::optional<std::filesystem::path> dir) { project_dir_.store(std::move(dir)); }

  // A full copy of the active project.
  std::optional<ProjectTerms> active() const { return active_.copy(); }
  // Runs f(const std::optional<ProjectTerms>&) under the read lock (the engine's upload).
  template <typename F>
  decltype(auto) read_active(F&& f) const {
    return active_.read(std::forward<F>(f));
  }
  // Runs f(std::optional<ProjectTerms>&) under the write lock (the deep-scan merge).
  template <typename F>
  decltype(auto) write_active(F&& f) {
    return active_.write(std::forward<F>(f));
  }

  std::optional<DeepProgress> progress() const { return progress_.copy(); }
  void set_progress(std::optional<DeepProgress> progress) { progress_.store(std::move(progress)); }

  void set_notifier(Notifier notifier);
  void set_on_changed(ChangeCallback on_changed);

  // A snapshot for the web interface; not atomic across fields.
  ProjectView view() const;

  // Makes the project of `path` active: finds its root, uses the cache or scans, saves, gives
  // the first-scan notice, stores the result and asks for a deep scan when one is due. Runs on
  // the caller's thread until the scan and saves are done. None when no root is found.
  std::optional<ProjectTerms> activate(const std::optional<std::filesystem::path>& path, bool force);

  // When scanning is on, a folder is chosen and the active record is missing or stale (or the
  // deep result is due), starts one "sayo-project-scan" thread. Never touches the file system
  // and never waits for a scan.
  void refresh_if_stale();

  // Calls the change report, if installed.
  void notify_changed() const;

  // Starts the deep scan of `root` on the "sayo-deep-scan" thread unless one runs (then the
  // request is dropped, forced or not); returns at once.
  void spawn_deep_scan(const std::filesystem::path& root, bool force);

  // The deep-scan thread's body: unless forced, stops when the root's cached deep result is
  // fresh; otherwise scans with a 30 s budget, reporting progress, and merges the `code` terms
  // into the root's record (the active one when the root is still active, else its cache
  // file) and saves it, unless the deep scan was switched off meanwhile. The caller has
  // claimed `deep_scanning`; it is released here.
  void run_deep_scan(const std::filesystem::path& root, bool force);

  // What the settings update does to the tracker after saving the settings: store the project
  // switch (clearing the active project, without a report, when it is off); when the deep
  // switch changed, store it and either start a forced deep scan of the active root or drop
  // the `code` terms, save the record and report.
  void apply_scan_settings(bool project_scan_enabled, bool deep_scan_enabled);

  // The current Unix time in whole seconds (the injected clock in tests).
  std::uint64_t now() const;

 private:
  friend class RunningGuard;

  ProjectTerms run_scan(const std::filesystem::path& root) const;
  void merge_deep_result(const std::filesystem::path& root, const std::vector<ProjectTerm>& found);

  const std::filesystem::path cache_dir_;
  std::function<std::uint64_t()> clock_;
  std::function<ProjectTerms(const std::filesystem::path&)> scanner_;
  DeepScanStarter deep_scan_;
  CodeScanner code_scanner_;

  Locked<std::optional<DeepProgress>> progress_;
  Locked<std::optional<std::filesystem::path>> project_dir_;
  Locked<std::optional<ProjectTerms>> active_;
  Locked<Notifier> notifier_;
  Locked<ChangeCallback> on_changed_;
};

// The scope guard of a scan thread: when the thread body ends, by return or by unwinding from
// a fatal failure, it clears the progress (when asked to), releases the claimed flag, logs an
// ERROR line when unwinding, and reports the change.
class RunningGuard {
 public:
  RunningGuard(std::atomic<bool>& flag, std::shared_ptr<ProjectTracker> tracker, bool clears_progress);
  ~RunningGuard();
  RunningGuard(const RunningGuard&) = delete;
  RunningGuard& operator=(const RunningGuard&) = delete;

 private:
  std::atomic<bool>& flag_;
  std::shared_ptr<ProjectTracker> tracker_;
  bool clears_progress_;
  int uncaught_at_start_;
};

}  // namespace sayo::project
