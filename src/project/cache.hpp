// The per-project cache file: one ProjectTerms record per root, in the cache folder, named by
// the FNV-1a 64 hash of the root's text. No state of its own; any thread. Saves are serialised
// in this process, and the rename makes a reader see either the previous file or the new one
// in full.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "project/records.hpp"
#include "settings/atomic_save.hpp"

namespace sayo::project {

// 64-bit FNV-1a of the bytes.
std::uint64_t fnv1a64(std::string_view bytes);

// <cache_dir>/<16 lower-case hex digits>.json; touches no file.
std::filesystem::path cache_path_for(const std::filesystem::path& cache_dir, const std::filesystem::path& root);

// Whether two paths name the same path component by component (repeated and trailing
// separators make no difference).
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The stored record of the root, or none on any failure (missing, unreadable, not UTF-8,
// not a record, another root's file). Logs nothing.
std::optional<ProjectTerms> load_cached(const std::filesystem::path& cache_dir, const std::filesystem::path& root);

// Writes the record to its root's file through a `.json.tmp` sibling and a rename (the atomic
// JSON save); creates the cache folder. Gives the first I/O error; logs nothing.
std::expected<void, settings::IoError> save_cached(const std::filesystem::path& cache_dir, const ProjectTerms& record);

}  // namespace sayo::project
