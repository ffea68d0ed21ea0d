/*
 * Checks how the settings folder is chosen from environment values, and how a private fallback
 * folder is made when no home is known. Most tests fill a PathEnv by hand, so they do not depend
 * on the real environment; one test reads the process environment instead. The fallback tests work
 * in temporary folders and inspect the owner-only mode and the name of the result.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "settings/paths.hpp"
#include "settings_fixture.hpp"

namespace sayo::settings {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Uses lstat so that a link is judged itself and not its target. The mask keeps the permission,
// set-id and sticky bits and drops the file type.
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
  // The order is an absolute XDG folder, then a non-empty home, then the user database. An empty
  // or relative XDG value counts as unset, so "relative/cfg" with home "/h" gives
  // "/h/.config/sayo".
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
    PathEnv env;
    env.xdg_config_home = c.xdg;
    env.home = c.home;
    env.user_db_home = c.user_db;
    // No case should get as far as the temporary folder; one that did could not match its expected
    // path.
    env.temp_dir = "/nonexistent-temp";
    EXPECT_EQ(settings_dir(env), c.want) << c.xdg.value_or("-") << " " << c.home.value_or("-");
  }
}

class NoHome : public ::testing::Test {
 protected:
  // Empty home values count as missing, which forces the fallback. The expected name contains the
  // user id, so users sharing a temporary folder get different names.
  NoHome() {
    env.home = "";
    env.user_db_home = "";
    env.temp_dir = temp.path();
    env.uid = ::geteuid();
    expected = temp.path() / ("sayo-settings-" + std::to_string(env.uid));
  }
  TempDir temp;
  PathEnv env;
  fs::path expected;
};

TEST_F(NoHome, CreatesAPrivateFolderInTheTemporaryFolder) {
  fs::path dir = settings_dir(env);
  EXPECT_EQ(dir, expected);
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(mode_of(dir), 0700u);
  // The second call must accept the folder made by the first instead of treating it as taken.
  EXPECT_EQ(settings_dir(env), expected);  // the same folder again
}

TEST_F(NoHome, PrefersTheRuntimeFolder) {
  TempDir runtime;
  env.xdg_runtime_dir = runtime.path().string();
  EXPECT_EQ(settings_dir(env), runtime.path() / "sayo-settings");
  // A runtime folder that does not exist is passed over in favour of the temporary one.
  env.xdg_runtime_dir = runtime.path().string() + "/missing";
  EXPECT_EQ(settings_dir(env), expected);
}

TEST_F(NoHome, RefusesFoldersOthersCouldControl) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
    bool needs_root = false;
  };
  TempDir elsewhere;
  // Each case puts something unacceptable at the expected path. The mode given to mkdir is reduced
  // by the umask, for example 0777 to 0755 under 022, so chmod sets the exact bits afterwards.
  const Case cases[] = {
      {"open to others", [](const fs::path& p) { ::mkdir(p.c_str(), 0777), ::chmod(p.c_str(), 0777); }},
      {"group readable", [](const fs::path& p) { ::mkdir(p.c_str(), 0750), ::chmod(p.c_str(), 0750); }},
      {"link to a folder", [&](const fs::path& p) { fs::create_directory_symlink(elsewhere.path(), p); }},
      {"a file", [](const fs::path& p) { test::write_bytes(p, ""); }},
      {"another owner",
       [](const fs::path& p) {
         ::mkdir(p.c_str(), 0700);
         ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only root can give a folder to another user, so that case is skipped for ordinary accounts.
    if (c.needs_root && ::geteuid() != 0) continue;
    // Clears what the previous case left. For a link, this removes the link and not the folder it
    // points to.
    fs::remove_all(expected);
    c.plant(expected);
    fs::path dir = settings_dir(env);
    // The occupied path is left alone and a new folder is made beside it with an extra suffix:
    // user id 1000 gives a name starting with "sayo-settings-1000-".
    EXPECT_NE(dir, expected);
    EXPECT_EQ(dir.parent_path(), temp.path());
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
  auto saved_xdg = std::getenv("XDG_CONFIG_HOME") ? std::optional<std::string>(std::getenv("XDG_CONFIG_HOME"))
                                                  : std::nullopt;
  ::setenv("HOME", "/test-home", 1);
  ::unsetenv("XDG_CONFIG_HOME");
  // Must come after the variables are changed, because the values checked below are read by this
  // call.
  PathEnv env = PathEnv::current();
  EXPECT_EQ(settings_dir(env), "/test-home/.config/sayo");
  EXPECT_EQ(env.uid, ::geteuid());
  EXPECT_TRUE(env.user_db_home.has_value());
  if (saved_home) ::setenv("HOME", saved_home->c_str(), 1);
  else ::unsetenv("HOME");
  if (saved_xdg) ::setenv("XDG_CONFIG_HOME", saved_xdg->c_str(), 1);

  // The real environment is back by now, so the folder can differ between machines and only the
  // file name is compared.
  EXPECT_EQ(settings_path().filename(), "settings.json");
}

}  // namespace
}  // namespace sayo::settings
