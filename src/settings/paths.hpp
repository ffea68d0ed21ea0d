// Where the per-user settings folder lies (settings.json; terms.json lies beside it). Any thread.
//
//   $XDG_CONFIG_HOME/sayo      when XDG_CONFIG_HOME is set, not empty and absolute
//   <home>/.config/sayo        home = HOME when set and not empty, else the user database
//   a private per-user folder  without a home folder: $XDG_RUNTIME_DIR/sayo-settings, else
//                              <temp>/sayo-settings-<uid>; used only when it is a real folder
//                              owned by the user with no access for others (created 0700), else
//                              a fresh folder made by mkdtemp. It is not the recordings fallback,
//                              so sweeping recordings never touches settings.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace sayo::settings {

// The inputs of the choice, so that it can be tested without touching the process environment.
struct PathEnv {
  std::optional<std::string> xdg_config_home;
  std::optional<std::string> home;          // HOME, raw bytes
  std::optional<std::string> user_db_home;  // the user database's home of the current user id
  std::optional<std::string> xdg_runtime_dir;
  std::filesystem::path temp_dir;           // the system's temporary folder
  uid_t uid = 0;                            // owner required of the private fallback folder

  static PathEnv current();
};

// The settings folder for `env`. Without a home folder this creates (or checks) the private
// fallback folder; it never fails.
std::filesystem::path settings_dir(const PathEnv& env);

// settings.json in the settings folder of the current process (worked out once, then kept).
std::filesystem::path settings_path();

}  // namespace sayo::settings
