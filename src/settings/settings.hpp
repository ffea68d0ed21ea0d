// The settings file: the `Settings` record, reading it once at start-up, saving it atomically,
// its IPC form, and the `SettingsPatch` that update_settings applies. Also offers the atomic JSON
// save (settings/atomic_save.hpp); where the file lies is paths::settings_path (paths/paths.hpp).
//
// Settings is a plain value; callers copy it under the shared read lock and save it while
// holding the write lock (save_to takes no lock of its own for the settings). Any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "build_config.hpp"
#include "json/strict.hpp"
#include "settings/atomic_save.hpp"

namespace sayo::settings {

inline constexpr std::string_view kLogTarget = "sayo_desktop_lib::settings";

namespace detail {
struct CorruptOriginal;
}

enum class LoadOutcome { loaded, absent, unreadable, corrupt };

struct LoadResult;

// Field order is the key order of the file and of the IPC form.
struct Settings {
  std::string api_base_url = sayo::build::kWebOrigin;
  std::string record_hotkey = "Ctrl+Shift+Semicolon";
  std::optional<std::string> input_device;  // none: the system default input
  bool autostart = false;                   // start at login (commands/autostart.hpp)
  std::optional<std::string> last_email;
  std::string model = "whisper-large-v3-turbo";
  bool project_scan_enabled = true;
  std::optional<std::string> project_dir;
  bool deep_scan_enabled = false;

  // Set by load() when the file exists but could not be used (corrupt, not UTF-8, unreadable).
  // It is moved aside as `<name>.bad-<time>` before anything writes a new one: by
  // set_aside_unusable() at start-up, else by the first save_to over that file. So a hand edit
  // gone wrong is never lost silently. Shared by copies, so it is moved once.
  std::shared_ptr<detail::CorruptOriginal> corrupt_original;

  static Settings default_settings() { return Settings{}; }

  // Never fails: a missing file gives the defaults silently; an unreadable or corrupt file
  // gives the defaults and a WARN line.
  static Settings load_from(const std::filesystem::path& path);
  static LoadResult load(const std::filesystem::path& path);

  // Reads the nine keys: unknown keys are skipped, missing keys take their defaults, null only
  // for the three optional keys.
  static std::expected<Settings, std::string> from_json(const json::Json& value);

  // The nine keys in order, optional values as null.
  json::OrderedJson to_json() const;
  std::string to_file_text() const;  // pretty, two-space indent, no final newline
  std::string to_ipc_text() const;   // compact

  // The atomic JSON save of to_file_text(), after setting an unusable original aside (a
  // failure to do that is the save's error: the original is never overwritten).
  std::expected<void, IoError> save_to(const std::filesystem::path& path) const;

  // Moves the file load() could not use to `<name>.bad-<UTC time>` beside it (never over
  // another file), unless that was done already; where it went, or none when there was
  // nothing to move (a good or missing file, or one that is gone since).
  std::expected<std::optional<std::filesystem::path>, IoError> set_aside_unusable() const;

  // Compares the nine settings.
  bool operator==(const Settings& other) const;
};

struct LoadResult {
  Settings settings;
  LoadOutcome outcome = LoadOutcome::loaded;
  std::string error;  // the logged err text for unreadable and corrupt files
};

// A partial update from update_settings' `patch` argument. Absent fields leave the setting
// unchanged; null is the same as absent except for input_device.
struct SettingsPatch {
  std::optional<std::string> api_base_url;
  std::optional<std::string> record_hotkey;
  // nullopt: unchanged; an empty inner value: cleared (the system default input); text: set.
  std::optional<std::optional<std::string>> input_device;
  std::optional<bool> autostart;
  std::optional<std::string> model;
  std::optional<bool> project_scan_enabled;
  std::optional<bool> deep_scan_enabled;

  // Keys match exactly; unknown keys are ignored; a wrong type is an error. Duplicate keys are
  // refused by json::parse_strict when the argument is read.
  static std::expected<SettingsPatch, std::string> from_json(const json::Json& value);

  // Checks a chord; returns the rejection's display text.
  using ChordCheck = std::function<std::expected<void, std::string>(const std::string& chord)>;

  // Applies the fields in order. When `check_chord` rejects record_hotkey, stops there and
  // returns its text: api_base_url is already applied, nothing after it is.
  std::expected<void, std::string> apply_to(Settings& settings, const ChordCheck& check_chord = {}) const;
};

}  // namespace sayo::settings
