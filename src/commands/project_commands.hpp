// The project commands: get_project_terms (the tracker's view, on the main thread),
// set_project_dir (save the chosen folder in settings.json, then activate it) and
// rescan_project (scan the active project again, or the chosen folder). The last two run on the
// async runtime and scan on the blocking pool without claiming the tracker's `scanning` flag,
// so they may overlap the background rescan; the later store into the active project wins.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "commands/app_data.hpp"
#include "project/records.hpp"

namespace sayo::commands {

project::ProjectView get_project_terms(const AppData& data);

// `dir` with at least one character that is not White_Space is the folder, kept exactly as
// given; null, empty or blank clears it. Saved under the settings write lock: a failed save
// answers the I/O error's text, keeps the new value in memory and leaves the tracker alone.
// Otherwise the tracker takes the folder and activates it (cache used when fresh).
std::expected<project::ProjectView, std::string> set_project_dir(const AppData& data,
                                                                 const std::optional<std::string>& dir);

// Activates the active project's root, else the chosen folder, with a forced scan.
std::expected<project::ProjectView, std::string> rescan_project(const AppData& data);

}  // namespace sayo::commands
