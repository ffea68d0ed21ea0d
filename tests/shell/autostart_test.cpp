// Start at login: the desktop entry that update_settings and set-up keep in line with the
// `autostart` setting, read back the way the desktop's session starter reads it.
#include <glib.h>

#include "commands/autostart.hpp"
#include "commands/setup.hpp"
#include "display/glib_ptr.hpp"
#include "shell/support.hpp"

namespace sayo::test {
namespace {

using host::Json;

// The argument vector a session starter runs for an entry: the Exec value with the key-file
// string escapes undone, %% made %, split by the shell quoting rules.
std::vector<std::string> exec_argv(const std::string& entry_text) {
  display::GErrorOut error;
  // The deleter frees the key file on every way out, including the early return below.
  std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> file(g_key_file_new(), g_key_file_free);
  EXPECT_TRUE(g_key_file_load_from_data(file.get(), entry_text.data(), entry_text.size(), G_KEY_FILE_NONE, error.out()))
      << error.message();
  display::GCharPtr exec(g_key_file_get_string(file.get(), "Desktop Entry", "Exec", nullptr));
  // An entry without an Exec key gives an empty vector, which no caller expects, so the comparison
  // there fails.
  if (!exec) return {};
  std::string line;
  // Copies a character, then skips its twin if the pair is %%: "100%%/sayo" becomes "100%/sayo".
  // Looking at c[1] stays in bounds, since the last character is followed by the terminator. A
  // single % is kept as it is.
  for (const char* c = exec.get(); *c; ++c) {
    line += *c;
    if (c[0] == '%' && c[1] == '%') ++c;
  }
  int argc = 0;
  char** argv = nullptr;
  // Quoting is undone last because it is the innermost layer; doing it earlier would misread
  // backslashes that belong to the key-file escapes. If parsing fails, argc stays 0 and the result
  // is empty.
  EXPECT_TRUE(g_shell_parse_argv(line.c_str(), &argc, &argv, nullptr)) << line;
  std::vector<std::string> out(argv, argv + argc);
  g_strfreev(argv);
  return out;
}

TEST(AutostartEntry, StartsExactlyThisProgramWhateverItsPathHolds) {
  // The paths hold characters that are special to one of the layers: spaces, quotes, $, backticks,
  // backslashes and %. Getting back a single argument equal to the path shows that nothing was
  // split, expanded or dropped.
  for (const std::string path : {"/opt/sayo/bin/sayo", "/home/ada/my builds/sayo", R"(/tmp/we"ird/$HOME/`id`/sayo)",
                                 R"(/tmp/back\slash/100%/sayo)", "/tmp/caf\u00e9/sayo"}) {
    auto text = commands::autostart_entry_text(path);
    ASSERT_TRUE(text) << path;
    EXPECT_EQ(exec_argv(*text), std::vector<std::string>{path}) << *text;
    EXPECT_TRUE(text->starts_with("[Desktop Entry]\nType=Application\n")) << *text;
  }
  // A path with a line break is refused, so no entry text comes back.
  EXPECT_FALSE(commands::autostart_entry_text("/tmp/line\nbreak/sayo"));
}

TEST(AutostartEntry, LivesInTheConfigurationFolderNamedByTheIdentifier) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string entry;  // relative to the test folder; empty: none
  };
  TempDir dir;
  const std::string d = dir.path().string();
  // XDG_CONFIG_HOME counts just when it is an absolute path. A relative or an empty value falls
  // back to .config under HOME.
  const std::vector<Case> cases = {
      {{{"XDG_CONFIG_HOME", d + "/xdg"}, {"HOME", d + "/home"}}, "xdg/autostart/app.sayo.desktop.desktop"},
      {{{"XDG_CONFIG_HOME", "relative"}, {"HOME", d + "/home"}}, "home/.config/autostart/app.sayo.desktop.desktop"},
      {{{"XDG_CONFIG_HOME", ""}, {"HOME", d + "/home"}}, "home/.config/autostart/app.sayo.desktop.desktop"},
  };
  for (const auto& c : cases) {
    auto where = commands::locate_autostart("app.sayo.desktop", env_of(c.env));
    EXPECT_EQ(where.entry, dir.path() / c.entry);
    // On Linux this link names the running binary, which here is the test program itself.
    EXPECT_EQ(where.executable, fs::read_symlink("/proc/self/exe"));
  }
  // Holds no entry path, only the reason why. Switching off then succeeds, while switching on
  // fails with that reason in its message.
  commands::Autostart nowhere{{}, {}, "unknown path: no home folder"};
  EXPECT_TRUE(commands::apply_autostart(nowhere, false)) << "nothing to remove";
  EXPECT_EQ(commands::apply_autostart(nowhere, true).error(), "cannot start Sayo at login: unknown path: no home folder");
}

// A shell whose login entry lies in a temporary folder. The order of the members matters: `state`
// and `entry` are built from `dir`, and `state` also from `h`, so those two come first.
struct Managed {
  TempDir dir;
  ShellApp h = shell_app();
  SharedState state = app_data(*h.app, dir.path());
  fs::path entry = dir.path() / "config" / "autostart" / "app.sayo.desktop.desktop";

  // Replaces the login entry settings with a fixed program path, so tests can compare Exec with a
  // known value.
  Managed() { state.data->autostart = commands::Autostart{entry, "/opt/sayo/sayo", ""}; }
  // Goes through the command as the "main" window would call it. The answer has "ok", with "value"
  // or "error" beside it.
  Json update(const Json& patch) { return answer_of(h.probe->invoke("main", "update_settings", {{"patch", patch}})); }
};

TEST(UpdateSettings, AutostartWritesAndRemovesTheLoginEntry) {
  Managed s;
  auto on = s.update({{"autostart", true}});
  ASSERT_EQ(on["ok"], true) << on;
  ASSERT_TRUE(fs::exists(s.entry));
  EXPECT_EQ(exec_argv(read_file(s.entry)), std::vector<std::string>{"/opt/sayo/sayo"});

  // Other settings leave it alone; switching off removes it, twice is no error.
  fs::remove(s.entry);
  // The saved setting is still on while the entry is gone, so a command that applied the stored
  // value and not just the patch would bring the file back.
  ASSERT_EQ(s.update({{"model", "m2"}})["ok"], true);
  EXPECT_FALSE(fs::exists(s.entry)) << "only a patched autostart touches the entry";
  // Puts the entry back first, so that the check after switching off sees a real removal.
  ASSERT_EQ(s.update({{"autostart", true}})["ok"], true);
  EXPECT_EQ(s.update({{"autostart", false}})["value"]["autostart"], false);
  EXPECT_FALSE(fs::exists(s.entry));
  EXPECT_EQ(s.update({{"autostart", false}})["ok"], true);
}

TEST(UpdateSettings, ALoginEntryThatCannotBeWrittenIsTheAnswerAfterTheRestIsDone) {
  Managed s;
  // A plain file takes the place of the autostart folder, so the entry cannot be created even when
  // the tests run as root.
  write_file(s.dir.path() / "config" / "autostart", "a file, not a folder");
  auto answer = s.update({{"autostart", true}, {"api_base_url", "http://127.0.0.1:4000"}});
  ASSERT_EQ(answer["ok"], false);
  EXPECT_TRUE(answer["error"].get<std::string>().starts_with("cannot write the login entry: ")) << answer;
  // The choice is saved, so the next start tries again; the rest of the patch took effect.
  auto saved = json::parse_strict(read_file(s.state.data->settings_file));
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["autostart"], true);
  // The running API client must have the new address too, not just the saved file.
  EXPECT_EQ(s.state.data->api->copy().base_url, "http://127.0.0.1:4000");
}

TEST(Setup, BringsTheLoginEntryInLineWithTheSetting) {
  // `before` is the entry's text ahead of set-up, with nullopt for no file. The rows pair both
  // settings with a stale entry and with none.
  struct Case {
    const char* name;
    std::optional<std::string> before;  // the entry an earlier run left
    bool autostart;
    bool after;  // an entry starting this program exists
  };
  const std::vector<Case> cases = {
      {"switched off, a stale entry", "[Desktop Entry]\nExec=/old/sayo\n", false, false},
      {"switched off, none", std::nullopt, false, false},
      {"switched on, none", std::nullopt, true, true},
      {"switched on, pointing at a moved build", "[Desktop Entry]\nExec=/old/sayo\n", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto h = shell_app();
    auto shortcuts = std::make_shared<FakeShortcuts>();
    auto env = setup_env(dir.path(), shortcuts);
    const fs::path entry = dir.path() / "config" / "autostart" / "app.sayo.desktop.desktop";
    // The old entry has to be in place before run_setup, which is what removes or rewrites it.
    if (c.before) write_file(entry, *c.before);
    settings::Settings settings;
    settings.autostart = c.autostart;
    commands::StartedTasks tasks;
    ASSERT_TRUE(commands::run_setup(*h.app, setup_inputs(dir.path(), settings), env, &tasks));
    auto data = h.app->state<commands::AppData>();
    settle_hotkey(tasks, data);
    EXPECT_EQ(fs::exists(entry), c.after);
    if (c.after) {
      // Checks the content as well as the presence: in the last row a file existed all along, and
      // only a rewritten Exec shows that set-up corrected it.
      EXPECT_EQ(exec_argv(read_file(entry)), std::vector<std::string>{fs::read_symlink("/proc/self/exe")});
    }
    // Set-up started background tasks that use this row's data. They are told to stop, and the
    // loop is pumped until both have finished, before the row's folder and shell are destroyed.
    data->state_events.send(state::event::Shutdown{});
    host::headless::pump_until([&] { return tasks.machine->is_finished() && tasks.bridge->is_finished(); });
  }
}

}  // namespace
}  // namespace sayo::test
