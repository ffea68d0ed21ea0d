/*
 * Answers the project commands by reading or changing the tracker shared through AppData. The two
 * that change it hand their work to one helper, which runs it on the blocking pool and takes the
 * view straight afterwards. A chosen folder is saved in the settings first and reaches the tracker
 * only once that save has succeeded.
 */
#include "commands/project_commands.hpp"

#include <filesystem>

#include "deep_scan/unicode.hpp"
#include "runtime/task.hpp"

namespace sayo::commands {
namespace {

namespace fs = std::filesystem;

// Runs `work` on the blocking pool with its own reference to the tracker and waits for its view.
template <typename Work>
std::expected<project::ProjectView, std::string> on_blocking_pool(const AppData& data, Work work) {
  auto joined = rt::spawn_blocking([tracker = data.project, work = std::move(work)] {
    work(*tracker);
    return tracker->view();
  }).join();
  if (!joined) return std::unexpected(std::move(joined.error().message));
  return std::move(*joined);
}

}  // namespace

project::ProjectView get_project_terms(const AppData& data) { return data.project->view(); }

std::expected<project::ProjectView, std::string> set_project_dir(const AppData& data,
                                                                 const std::optional<std::string>& dir) {
  std::optional<std::string> folder;
  // Trimming only decides whether there is a folder: "  " leaves it unset, while " /a " is stored
  // with its spaces.
  if (dir && !unicode::trim(*dir).empty()) folder = *dir;
  {
    // settings.json is only written under this lock.
    std::unique_lock lock(data.settings->lock);
    data.settings->settings.project_dir = folder;
    if (auto saved = data.settings->settings.save_to(data.settings_file); !saved)
      return std::unexpected(saved.error().display());
  }
  std::optional<fs::path> path;
  if (folder) path = fs::path(*folder);
  return on_blocking_pool(data, [path](project::ProjectTracker& tracker) {
    // Set apart from the activation, whose result is dropped, so rescan_project can still fall
    // back to this folder when no project is active.
    tracker.set_project_dir(path);
    (void)tracker.activate(path, false);
  });
}

std::expected<project::ProjectView, std::string> rescan_project(const AppData& data) {
  return on_blocking_pool(data, [](project::ProjectTracker& tracker) {
    // Copies just the root out of the callback, so the scan starts after read_active has returned
    // and keeps no reference into the active record.
    std::optional<fs::path> path = tracker.read_active(
        [](const std::optional<project::ProjectTerms>& active) -> std::optional<fs::path> {
          if (!active) return std::nullopt;
          return active->root;
        });
    if (!path) path = tracker.project_dir();
    (void)tracker.activate(path, true);
  });
}

}  // namespace sayo::commands
