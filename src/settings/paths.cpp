#include "settings/paths.hpp"

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace sayo::settings {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> env_raw(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> user_database_home(uid_t uid) {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    int rc = ::getpwuid_r(uid, &entry, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || !found || !found->pw_dir) return std::nullopt;
    return std::string(found->pw_dir);
  }
}

bool usable(const std::optional<std::string>& v) { return v && !v->empty(); }

// The folder exists (created here with 0700 if it did not), is a real folder rather than a
// link, belongs to `uid` and gives others no access. Anything else could be another user's
// trap in a shared temporary folder.
bool private_folder(const fs::path& dir, uid_t uid) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 077) == 0;
}

fs::path private_fallback(const PathEnv& env) {
  std::string name = "sayo-settings-" + std::to_string(env.uid);
  std::vector<fs::path> candidates;
  if (usable(env.xdg_runtime_dir) && fs::path(*env.xdg_runtime_dir).is_absolute())
    candidates.push_back(fs::path(*env.xdg_runtime_dir) / "sayo-settings");
  candidates.push_back(env.temp_dir / name);
  for (const auto& dir : candidates)
    if (private_folder(dir, env.uid)) return dir;
  // The usual names are taken by something we must not trust: use a fresh private folder.
  std::string pattern = (env.temp_dir / (name + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data())) return pattern;
  return candidates.back();
}

}  // namespace

PathEnv PathEnv::current() {
  PathEnv env;
  env.xdg_config_home = env_raw("XDG_CONFIG_HOME");
  env.home = env_raw("HOME");
  env.user_db_home = user_database_home(::getuid());
  env.xdg_runtime_dir = env_raw("XDG_RUNTIME_DIR");
  std::error_code ec;
  env.temp_dir = fs::temp_directory_path(ec);
  if (ec || env.temp_dir.empty()) env.temp_dir = "/tmp";
  env.uid = ::geteuid();
  return env;
}

fs::path settings_dir(const PathEnv& env) {
  if (usable(env.xdg_config_home) && fs::path(*env.xdg_config_home).is_absolute())
    return fs::path(*env.xdg_config_home) / "sayo";
  std::optional<std::string> home = usable(env.home) ? env.home : env.user_db_home;
  if (usable(home)) return fs::path(*home) / ".config" / "sayo";
  return private_fallback(env);
}

fs::path settings_path() {
  static const fs::path path = settings_dir(PathEnv::current()) / "settings.json";
  return path;
}

}  // namespace sayo::settings
