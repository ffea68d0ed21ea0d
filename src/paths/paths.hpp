// Where Sayo keeps its files for this user, module `paths`. Every folder is worked out here,
// from the environment as read through env::Reader (lib/env.hpp):
//
//   home              HOME when set and not empty (raw bytes), else the user database's home
//                     of the current user id; an empty home counts as none
//   settings folder   $XDG_CONFIG_HOME/sayo (XDG_CONFIG_HOME set, not empty and absolute),
//                     else <home>/.config/sayo, else the private folder "sayo-settings";
//                     settings.json (and terms.json beside it)
//   autostart folder  $XDG_CONFIG_HOME/autostart, else <home>/.config/autostart; none without
//                     a home
//   app-data folder   $XDG_DATA_HOME/<identifier> (when absolute), else
//                     <home>/.local/share/<identifier>; its folders tmp, projects, kept and icons
//                     each have a private stand-in without a home (kDataFolders); logs has none
//   private folder    <name> in $XDG_RUNTIME_DIR (when absolute), else <name>-<uid> in the
//                     system temporary folder; used only when it is a real folder owned by the
//                     user that gives others no access (made 0700 when missing), else a fresh
//                     one made by mkdtemp beside it
//
// The settings' stand-in and the recordings' are different folders, so sweeping recordings never
// touches the settings. Nothing here creates a folder except the private stand-ins. Any thread.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/env.hpp"

namespace sayo::paths {

// What the choice reads. The defaults are this process's; tests replace any of them.
struct Inputs {
  env::Reader env = env::process();
  // The user database's home of the current user id; none when there is no entry.
  std::function<std::optional<std::string>()> user_db_home = user_database_home;
  std::filesystem::path temp_dir = system_temp_dir();  // where private stand-ins go without XDG_RUNTIME_DIR
  uid_t uid = ::geteuid();                             // the owner a private folder must have

  static std::optional<std::string> user_database_home();
  // The system's temporary folder (TMPDIR and its kin), "/tmp" when it cannot be found.
  static std::filesystem::path system_temp_dir();
};

// The home folder; none when neither HOME nor the user database gives one.
std::optional<std::filesystem::path> home_dir(const Inputs& in);

// The user's configuration folder: $XDG_CONFIG_HOME, else <home>/.config. Fails without a home.
std::expected<std::filesystem::path, std::string> config_home(const Inputs& in);

// Where desktop entries that start programs at login go: "autostart" in the configuration folder.
std::expected<std::filesystem::path, std::string> autostart_dir(const Inputs& in);

// The app-data folder of `identifier`. Fails without a home.
std::expected<std::filesystem::path, std::string> app_data_dir(std::string_view identifier, const Inputs& in);

// The logs folder: "logs" in the app-data folder. Fails without a home.
std::expected<std::filesystem::path, std::string> logs_dir(std::string_view identifier, const Inputs& in);

// The private per-user folder `name` (see above); made when missing. Never fails.
std::filesystem::path private_fallback_dir(std::string_view name, const Inputs& in);

// A folder of the app-data folder, and the private folder that stands in for it without one.
struct DataFolder {
  std::string_view name;
  std::string_view fallback;
};
inline constexpr DataFolder kTmpFolder{"tmp", "sayo"};                // recordings while they upload
inline constexpr DataFolder kProjectsFolder{"projects", "sayo-projects"};  // per-project caches
inline constexpr DataFolder kKeptFolder{"kept", "sayo-kept"};         // recordings whose upload failed
inline constexpr DataFolder kIconsFolder{"icons", "sayo-icons"};      // the tray's symbolic icons

// `folder` in `app_data`, or its private stand-in when there is no app-data folder.
std::filesystem::path data_folder(const std::expected<std::filesystem::path, std::string>& app_data,
                                  DataFolder folder, const Inputs& in);

inline constexpr std::string_view kSettingsFallback = "sayo-settings";

// The settings folder. Without a home this makes (or checks) the private stand-in; never fails.
std::filesystem::path settings_dir(const Inputs& in);

// settings.json in the settings folder of this process (worked out once, then kept).
std::filesystem::path settings_path();

}  // namespace sayo::paths
