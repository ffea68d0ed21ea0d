// What the desktop portals must be given again at the next start: restore tokens (a remembered
// permission) and stable session handle tokens (Plasma files global shortcuts under them). They
// live in one JSON object of texts, portal-tokens.json beside settings.json, written atomically
// with mode 0600 since a restore token stands for a permission. A missing or unreadable file
// counts as empty. Values never reach the log. Any thread; access is serialised.
//
// Each write rewrites the whole file, so a file has one owner in the process: at() answers the
// same object to every user of a file, and two writers cannot lose each other's keys.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace sayo::display {

// Keys in use.
inline constexpr std::string_view kShortcutsSessionToken = "global_shortcuts_session_token";
inline constexpr std::string_view kRemoteDesktopRestoreToken = "remote_desktop_restore_token";

class PortalTokens {
 public:
  // The one PortalTokens of `file` in this process (made at the first call, kept while in use).
  static std::shared_ptr<PortalTokens> at(const std::filesystem::path& file);

  // The stored value, none when absent.
  std::optional<std::string> get(std::string_view key) const;
  // Stores `value` (none removes the key). The error is the save's I/O text.
  std::expected<void, std::string> set(std::string_view key, std::optional<std::string> value);
  // The stored value, or a fresh Portal::new_token() stored under `key` first. When the file
  // cannot be written the fresh token is still answered (stable for this run only).
  std::string get_or_create(std::string_view key);

  const std::filesystem::path& file() const { return file_; }

 private:
  explicit PortalTokens(std::filesystem::path file) : file_(std::move(file)) {}
  std::expected<void, std::string> store(std::string_view key, std::optional<std::string> value);  // locked
  std::filesystem::path file_;
  mutable std::mutex mutex_;
};

// portal-tokens.json in the folder of `settings_file`.
std::filesystem::path portal_tokens_beside(const std::filesystem::path& settings_file);

}  // namespace sayo::display
