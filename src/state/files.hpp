// Whole-file reads and writes of the engine's recordings (chunk files in the temporary folder,
// kept recordings), with the system's error text on failure. Any thread; blocking.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace sayo::state {

// "No such file or directory (os error 2)": the text of a failed file operation.
std::string os_error_text(int code);

enum class Durability { cached, synced };

// Writes the whole of `bytes` to `file` (created or truncated, mode 0600 when created); with
// `synced` it is flushed to disk before this returns. A failed write removes the partial file.
std::expected<void, std::string> write_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes,
                                            Durability durability = Durability::cached);

// Replaces `file` atomically: `bytes` go to "<file>.tmp" beside it (mode 0600, made anew), which
// is renamed over it; with `synced` both the file and the folder are flushed to disk first. On
// failure the target is as it was.
std::expected<void, std::string> replace_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes,
                                              Durability durability);

std::expected<std::string, std::string> read_file(const std::filesystem::path& file);

// Flushes a file written earlier without `synced`; false when it cannot be opened or flushed.
bool sync_file(const std::filesystem::path& file);

// Flushes a folder, so a rename or a new entry in it survives a power loss. Some file systems
// refuse this for folders; that is not an error.
void sync_folder(const std::filesystem::path& dir);

}  // namespace sayo::state
