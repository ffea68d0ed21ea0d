// Where the user's files go: the settings folder, the app-data folder and its folders, the
// logs and autostart folders, and the private folders that stand in without a home.
#include "paths/paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "temp_dir.hpp"

namespace sayo::paths {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// An environment of our own, so tests never read the machine's.
env::Reader env_of(std::map<std::string, std::string> vars) {
  // The returned reader owns its copy of the map, so it stays valid after the caller's map is
  // gone. A name missing from the map gives nullopt, while a name mapped to "" gives an empty
  // string, which lets tests tell unset from empty.
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Uses lstat, so a symbolic link reports its own mode and not its target's. The 07777 mask drops
// the file type but keeps setuid, setgid and sticky bits, so a comparison with 0700 also fails if
// one of those is set.
mode_t mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(SettingsDir, ConfigFolderFromTheEnvironment) {
  struct Case {
    std::optional<std::string> xdg, home, user_db;
    fs::path want;
  };
  // The rows run down the order of preference: an absolute XDG_CONFIG_HOME, then a non-empty HOME,
  // then the user database. "relative/cfg" is passed over like an empty value, giving
  // /h/.config/sayo; with HOME empty as well, /db is used.
  const Case cases[] = {
      {"/x/cfg", "/h", "/db", "/x/cfg/sayo"},
      {"/x/cfg", std::nullopt, std::nullopt, "/x/cfg/sayo"},
      {"", "/h", "/db", "/h/.config/sayo"},
      {"relative/cfg", "/h", "/db", "/h/.config/sayo"},
      {std::nullopt, "/h", "/db", "/h/.config/sayo"},
      {std::nullopt, "", "/db", "/db/.config/sayo"},
      {std::nullopt, std::nullopt, "/db", "/db/.config/sayo"},
      {std::nullopt, "/h\xff", "/db", "/h\xff/.config/sayo"},  // raw bytes
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> vars;
    if (c.xdg) vars["XDG_CONFIG_HOME"] = *c.xdg;
    if (c.home) vars["HOME"] = *c.home;
    // The temporary folder does not exist because every row has a usable home, so none should fall
    // through to it.
    Inputs in{env_of(vars), [&c] { return c.user_db; }, "/nonexistent-temp"};
    EXPECT_EQ(settings_dir(in), c.want) << c.xdg.value_or("-") << " " << c.home.value_or("-");
  }
}

// Both HOME and the user database answer with an empty string, which counts as having no home and
// sends settings_dir to its private fallback. For uid 1000 the expected folder is
// sayo-settings-1000 inside the temporary folder.
class NoHome : public ::testing::Test {
 protected:
  NoHome() {
    env.user_db_home = [] { return std::optional<std::string>(""); };
    env.temp_dir = temp.path();
    env.uid = ::geteuid();
    without_runtime();
    expected = temp.path() / ("sayo-settings-" + std::to_string(env.uid));
  }
  void without_runtime() { env.env = env_of({{"HOME", ""}}); }
  // Replaces the whole reader, so HOME has to be given as empty again.
  void with_runtime(const std::string& dir) { env.env = env_of({{"HOME", ""}, {"XDG_RUNTIME_DIR", dir}}); }
  TempDir temp;
  Inputs env;
  fs::path expected;
};

TEST_F(NoHome, CreatesAPrivateFolderInTheTemporaryFolder) {
  fs::path dir = settings_dir(env);
  EXPECT_EQ(dir, expected);
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(settings_dir(env), expected);  // the same folder again
}

TEST_F(NoHome, PrefersTheRuntimeFolder) {
  TempDir runtime;
  with_runtime(runtime.path().string());
  EXPECT_EQ(settings_dir(env), runtime.path() / "sayo-settings");
  // A runtime folder that does not exist is not created; the choice drops back to the temporary
  // folder.
  with_runtime(runtime.path().string() + "/missing");
  EXPECT_EQ(settings_dir(env), expected);
}

TEST_F(NoHome, RefusesFoldersOthersCouldControl) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
    bool needs_root = false;
  };
  TempDir elsewhere;
  // mkdir's mode is cut by the umask (0777 becomes 0755 under 022), so chmod follows to set the
  // exact bits.
  const Case cases[] = {
      {"open to others", [](const fs::path& p) { ::mkdir(p.c_str(), 0777), ::chmod(p.c_str(), 0777); }},
      {"group readable", [](const fs::path& p) { ::mkdir(p.c_str(), 0750), ::chmod(p.c_str(), 0750); }},
      {"link to a folder", [&](const fs::path& p) { fs::create_directory_symlink(elsewhere.path(), p); }},
      {"a file", [](const fs::path& p) { std::ofstream(p, std::ios::binary).flush(); }},
      {"another owner",
       [](const fs::path& p) {
         ::mkdir(p.c_str(), 0700);
         ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only root can give a folder to another uid, so this case is skipped for ordinary users.
    if (c.needs_root && ::geteuid() != 0) continue;
    // Clears what the previous case planted, or the next plant would collide with it. For a link
    // this removes the link, not the folder it points to.
    fs::remove_all(expected);
    c.plant(expected);
    fs::path dir = settings_dir(env);
    EXPECT_NE(dir, expected);
    EXPECT_EQ(dir.parent_path(), temp.path());
    // The replacement keeps the usual name and adds a dash and a suffix, as in
    // sayo-settings-1000-…, beside the refused entry.
    EXPECT_TRUE(dir.filename().string().starts_with("sayo-settings-" + std::to_string(env.uid) + "-"));
    // symlink_status does not follow links, so a link to a folder would fail here.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir)));
    EXPECT_EQ(mode_of(dir), 0700u);
    fs::remove_all(dir);
  }
}

TEST(SettingsPaths, CurrentEnvironmentIsRead) {
  // Each test runs in its own process under CTest; restore anyway for direct runs.
  auto saved_home = std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
  // Copied into strings because setenv and unsetenv may invalidate the pointers getenv returned.
  auto saved_xdg = std::getenv("XDG_CONFIG_HOME") ? std::optional<std::string>(std::getenv("XDG_CONFIG_HOME"))
                                                  : std::nullopt;
  ::setenv("HOME", "/test-home", 1);
  ::unsetenv("XDG_CONFIG_HOME");
  Inputs env;
  EXPECT_EQ(settings_dir(env), "/test-home/.config/sayo");
  EXPECT_EQ(env.uid, ::geteuid());
  EXPECT_TRUE(env.user_db_home().has_value());
  if (saved_home) ::setenv("HOME", saved_home->c_str(), 1);
  else ::unsetenv("HOME");
  if (saved_xdg) ::setenv("XDG_CONFIG_HOME", saved_xdg->c_str(), 1);

  // Only the file name is compared, so the result does not depend on the restored environment.
  EXPECT_EQ(settings_path().filename(), "settings.json");
}

TEST(AppDataFolders, PrivateFallbackRefusesAFolderOthersCanEnter) {
  TempDir dir;
  fs::create_directories(dir.path() / "runtime" / "sayo");
  // Set explicitly, since the umask would otherwise narrow the mode of the new folder.
  fs::permissions(dir.path() / "runtime" / "sayo", fs::perms::all, fs::perm_options::replace);
  std::string name = "sayo-trap-" + dir.path().filename().string();
  // The open "sayo" folder beside it does not matter: a free name in the same runtime folder is
  // accepted.
  auto chosen = private_fallback_dir(name, {.env = env_of({{"XDG_RUNTIME_DIR", (dir.path() / "runtime").string()}})});
  EXPECT_EQ(chosen, dir.path() / "runtime" / name);
  auto trap = private_fallback_dir("sayo", {.env = env_of({{"XDG_RUNTIME_DIR", (dir.path() / "runtime").string()}})});
  EXPECT_NE(trap, dir.path() / "runtime" / "sayo");
  struct stat st{};
  ASSERT_EQ(::stat(trap.c_str(), &st), 0);
  // Only group and other bits must be clear: 0700 & 077 is 0, whereas 0750 & 077 would leave 050.
  EXPECT_EQ(st.st_mode & 077, 0u);
  // The fallback may lie outside the TempDir, so it is removed by hand.
  fs::remove_all(trap);
}

TEST(AppDataFolders, DataHomeOrHomeOrNothing) {
  auto in = [](std::map<std::string, std::string> vars) { return Inputs{.env = env_of(std::move(vars))}; };
  EXPECT_EQ(app_data_dir("app.sayo.desktop", in({{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/ada"}})).value(),
            fs::path("/x/data/app.sayo.desktop"));
  // A relative XDG_DATA_HOME is ignored, as an empty one is below, and HOME gets .local/share
  // appended.
  EXPECT_EQ(app_data_dir("app.sayo.desktop", in({{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/ada"}})).value(),
            fs::path("/home/ada/.local/share/app.sayo.desktop"));
  EXPECT_EQ(app_data_dir("app.sayo.desktop", in({{"XDG_DATA_HOME", ""}, {"HOME", "/home/ada"}})).value(),
            fs::path("/home/ada/.local/share/app.sayo.desktop"));
  // No HOME is given here: an absolute data home is enough by itself.
  EXPECT_EQ(logs_dir("app.sayo.desktop", in({{"XDG_DATA_HOME", "/x"}})).value(),
            fs::path("/x/app.sayo.desktop/logs"));
}

}  // namespace
}  // namespace sayo::paths
