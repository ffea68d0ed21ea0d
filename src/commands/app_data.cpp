#include "commands/app_data.hpp"

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "host/host.hpp"
#include "json/strict.hpp"

namespace sayo::commands {
namespace {

namespace fs = std::filesystem;

bool usable(const std::optional<std::string>& v) { return v && !v->empty(); }

std::optional<std::string> user_database_home() {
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
    if (rc != 0 || !found || !found->pw_dir || !*found->pw_dir) return std::nullopt;
    return std::string(found->pw_dir);
  }
}

// Exists (made 0700 here if it did not), is a real folder, belongs to us and lets nobody else
// in: anything else in a shared temporary folder could be another user's trap.
bool private_folder(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

EnvReader process_env() {
  return [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

std::expected<fs::path, std::string> app_data_dir(std::string_view identifier, const EnvReader& env) {
  auto data_home = env("XDG_DATA_HOME");
  if (usable(data_home) && fs::path(*data_home).is_absolute()) return fs::path(*data_home) / identifier;
  auto home = env("HOME");
  if (!usable(home)) home = user_database_home();
  if (!usable(home)) return std::unexpected(std::string("unknown path: no home folder for the app-data folder"));
  return fs::path(*home) / ".local" / "share" / identifier;
}

std::expected<fs::path, std::string> config_home(const EnvReader& env) {
  auto config = env("XDG_CONFIG_HOME");
  if (usable(config) && fs::path(*config).is_absolute()) return fs::path(*config);
  auto home = env("HOME");
  if (!usable(home)) home = user_database_home();
  if (!usable(home)) return std::unexpected(std::string("unknown path: no home folder for the configuration folder"));
  return fs::path(*home) / ".config";
}

std::expected<fs::path, std::string> logs_dir(std::string_view identifier, const EnvReader& env) {
  auto base = app_data_dir(identifier, env);
  if (!base) return base;
  return *base / "logs";
}

fs::path private_fallback_dir(std::string_view name, const EnvReader& env) {
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec || temp.empty()) temp = "/tmp";
  std::string numbered = std::string(name) + "-" + std::to_string(::geteuid());
  std::vector<fs::path> candidates;
  auto runtime = env("XDG_RUNTIME_DIR");
  if (usable(runtime) && fs::path(*runtime).is_absolute()) candidates.push_back(fs::path(*runtime) / name);
  candidates.push_back(temp / numbered);
  for (const auto& dir : candidates)
    if (private_folder(dir)) return dir;
  // The usual names are taken by something we must not trust: a fresh private folder.
  std::string pattern = (temp / (numbered + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data())) return pattern;
  return candidates.back();
}

std::string device_name(const EnvReader& env) {
  auto first = [&env](std::initializer_list<const char*> names, const char* fallback) {
    for (const char* name : names) {
      auto value = env(name);
      if (value && json::valid_utf8(*value)) return *value;
    }
    return std::string(fallback);
  };
  return first({"USERNAME", "USER"}, "user") + " on " + first({"COMPUTERNAME", "HOSTNAME", "HOST"}, "desktop");
}

api::SessionContext AppData::session(host::App& app) const {
  auto events = state_events;
  return api::SessionContext{
      api,
      credentials,
      account,
      settings,
      settings_file,
      [&app](std::string_view event, const json::OrderedJson& payload) { (void)app.emit(event, payload); },
      [events](std::optional<std::string> token) { (void)events.send(state::event::TokenUpdated{std::move(token)}); },
  };
}

}  // namespace sayo::commands
