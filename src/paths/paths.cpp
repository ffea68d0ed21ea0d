#include "paths/paths.hpp"

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

namespace sayo::paths {
namespace {

namespace fs = std::filesystem;

bool usable(const std::optional<std::string>& v) { return v && !v->empty(); }

// An XDG base folder: the variable when set, not empty and absolute (a relative one is ignored,
// as the base-directory rules say), else `rest` in the home folder.
std::optional<fs::path> base_dir(const Inputs& in, const char* variable, const fs::path& rest) {
  auto value = in.env(variable);
  if (usable(value) && fs::path(*value).is_absolute()) return fs::path(*value);
  auto home = home_dir(in);
  if (!home) return std::nullopt;
  return *home / rest;
}

// Exists (made 0700 here if it did not), is a real folder rather than a link, belongs to `uid`
// and lets nobody else in: anything else in a shared temporary folder could be another user's
// trap.
bool private_folder(const fs::path& dir, uid_t uid) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 077) == 0;
}

}  // namespace

std::optional<std::string> Inputs::user_database_home() {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    int rc = ::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || !found || !found->pw_dir) return std::nullopt;
    return std::string(found->pw_dir);
  }
}

fs::path Inputs::system_temp_dir() {
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec || temp.empty()) return "/tmp";
  return temp;
}

std::optional<fs::path> home_dir(const Inputs& in) {
  auto home = in.env("HOME");
  if (!usable(home) && in.user_db_home) home = in.user_db_home();
  if (!usable(home)) return std::nullopt;
  return fs::path(*home);
}

std::expected<fs::path, std::string> config_home(const Inputs& in) {
  if (auto dir = base_dir(in, "XDG_CONFIG_HOME", ".config")) return *dir;
  return std::unexpected(std::string("unknown path: no home folder for the configuration folder"));
}

std::expected<fs::path, std::string> autostart_dir(const Inputs& in) {
  auto config = config_home(in);
  if (!config) return config;
  return *config / "autostart";
}

std::expected<fs::path, std::string> app_data_dir(std::string_view identifier, const Inputs& in) {
  if (auto dir = base_dir(in, "XDG_DATA_HOME", fs::path(".local") / "share")) return *dir / identifier;
  return std::unexpected(std::string("unknown path: no home folder for the app-data folder"));
}

std::expected<fs::path, std::string> logs_dir(std::string_view identifier, const Inputs& in) {
  auto base = app_data_dir(identifier, in);
  if (!base) return base;
  return *base / "logs";
}

fs::path private_fallback_dir(std::string_view name, const Inputs& in) {
  std::string numbered = std::string(name) + "-" + std::to_string(in.uid);
  std::vector<fs::path> candidates;
  auto runtime = in.env("XDG_RUNTIME_DIR");
  if (usable(runtime) && fs::path(*runtime).is_absolute()) candidates.push_back(fs::path(*runtime) / name);
  candidates.push_back(in.temp_dir / numbered);
  for (const auto& dir : candidates)
    if (private_folder(dir, in.uid)) return dir;
  // The usual names are taken by something we must not trust: a fresh private folder.
  std::string pattern = (in.temp_dir / (numbered + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data())) return pattern;
  return candidates.back();
}

fs::path data_folder(const std::expected<fs::path, std::string>& app_data, DataFolder folder, const Inputs& in) {
  if (app_data) return *app_data / folder.name;
  return private_fallback_dir(folder.fallback, in);
}

fs::path settings_dir(const Inputs& in) {
  if (auto config = config_home(in)) return *config / "sayo";
  return private_fallback_dir(kSettingsFallback, in);
}

fs::path settings_path() {
  static const fs::path path = settings_dir(Inputs{}) / "settings.json";
  return path;
}

}  // namespace sayo::paths
