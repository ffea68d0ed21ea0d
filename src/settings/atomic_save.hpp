// The atomic JSON save every JSON file of the system uses (settings.json, terms.json, the
// per-project caches), and the display text of I/O errors. Any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace sayo::settings {

struct IoError {
  std::error_code code;
  // The system's description and the error number: "Permission denied (os error 13)".
  std::string display() const;
};

// "Permission denied (os error 13)" for an errno-based code.
std::string io_error_text(const std::error_code& code);

// `<name>.json.tmp` beside the target: the target with its extension replaced by "json.tmp".
std::filesystem::path temporary_path(const std::filesystem::path& target);

// Creates the target's parent folder and its missing ancestors (0777 before the umask), writes
// `text` to temporary_path(target), flushes it to disk, renames it over the target and flushes
// the folder, so the target is always either the old file or the complete new one, also across
// a power loss. A failed write or rename leaves the temporary file behind and the target as it
// was. Saves within this process are serialised, so two saves never share the temporary file.
// `private_file`: the file is made with mode 0600 (for secrets such as portal restore tokens),
// also when a temporary file was left behind with another mode.
std::expected<void, IoError> save_json_atomic(const std::filesystem::path& target, std::string_view text,
                                              bool private_file = false);

}  // namespace sayo::settings
