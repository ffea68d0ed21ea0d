// The settings commands through the registry: what update_settings has done when each of its
// steps fails, what a successful update pushes where, and the logs folder.
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "commands/settings_commands.hpp"
#include "json/strict.hpp"
#include "shell/support.hpp"

namespace sayo::test {
namespace {

using host::Json;

// Sends patches to update_settings and checks how far each one got. An update takes the fields
// into memory, saves the file, tells the project tracker, rebinds the hotkey and last rebuilds the
// API client; a step that fails ends it there and leaves the earlier ones done. The tests
// therefore look at each of these places after a failure. The fixture binds one chord before the
// shared state is made, so a single recorded key means that the update did not rebind. The logs
// folder tests need none of this and build a bare app.
struct Settings {
  TempDir dir;
  ShellApp h = shell_app();
  std::shared_ptr<FakeShortcuts> shortcuts = std::make_shared<FakeShortcuts>();
  std::pair<rt::Sender<state::HotkeyEvent>, rt::Receiver<state::HotkeyEvent>> hotkey_channel =
      rt::unbounded_channel<state::HotkeyEvent>();
  // Calls a member function while the object is still being built, which works only because
  // shortcuts and hotkey_channel are declared above and already exist.
  std::shared_ptr<hotkey::HotkeyController> controller = bound_controller();
  SharedState state = app_data(*h.app, dir.path(), controller);

  std::shared_ptr<hotkey::HotkeyController> bound_controller() {
    auto made = std::make_shared<hotkey::HotkeyController>(shortcuts, hotkey_channel.first);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(made->rebind("Ctrl+Shift+Semicolon"));
    return made;
  }

  Json update(const Json& patch) { return answer_of(h.probe->invoke("main", "update_settings", {{"patch", patch}})); }
  Json current() { return answer_of(h.probe->invoke("main", "get_settings"))["value"]; }
  // Reads the file itself, not the settings in memory. No value means that nothing was ever saved,
  // which the tests of refused patches rely on.
  std::optional<Json> saved() {
    auto path = state.data->settings_file;
    if (!fs::exists(path)) return std::nullopt;
    return json::parse_strict(read_file(path)).value();
  }
  std::string client_base() { return state.data->api->copy().base_url; }
};

TEST(SettingsCommands, AnswerTheNineKeysInTheirOrder) {
  Settings s;
  const std::vector<std::string> order = {"api_base_url", "record_hotkey",        "input_device",
                                          "autostart",    "last_email",           "model",
                                          "project_scan_enabled", "project_dir", "deep_scan_enabled"};
  EXPECT_EQ(keys_in_order(answer_value_text(s.h.probe->invoke("main", "get_settings"))), order);
  auto saved = answer_value_text(s.h.probe->invoke("main", "update_settings", {{"patch", {{"model", "m2"}}}}));
  EXPECT_EQ(keys_in_order(saved), order);
}

TEST(UpdateSettings, RejectedChordStopsAfterTheFieldsBeforeIt) {
  Settings s;
  // The URL is taken, the chord is refused and the model is never reached, so the three fields
  // show exactly where the update stopped.
  auto answer = s.update({{"api_base_url", "http://127.0.0.1:4000"}, {"record_hotkey", "Ctrl+Nope"}, {"model", "m2"}});
  ASSERT_EQ(answer["ok"], false);
  EXPECT_EQ(answer["error"], Json(hotkey::validate_chord("Ctrl+Nope").error()));
  // In memory up to the chord, nothing after it, nothing saved or pushed.
  EXPECT_EQ(s.current()["api_base_url"], "http://127.0.0.1:4000");
  EXPECT_EQ(s.current()["model"], "whisper-large-v3-turbo");
  EXPECT_EQ(s.saved(), std::nullopt);
  // The address the fixture's client starts with; seeing it again means that the client was not
  // rebuilt.
  EXPECT_EQ(s.client_base(), "http://127.0.0.1:9");
  EXPECT_EQ(s.shortcuts->keys().size(), 1u) << "no rebind";
}

TEST(UpdateSettings, FailedSaveLeavesEveryFieldInMemoryAndNothingPushed) {
  Settings s;
  // Nothing has been saved in this test yet, so a plain file can take the place of the settings
  // folder straight away.
  write_file(s.dir.path() / "config", "not a folder");
  auto answer = s.update({{"api_base_url", "http://127.0.0.1:4000"}, {"project_scan_enabled", false}, {"input_device", "USB"}});
  ASSERT_EQ(answer["ok"], false);
  EXPECT_NE(answer["error"].get<std::string>().find("(os error"), std::string::npos) << answer;
  EXPECT_EQ(s.current()["api_base_url"], "http://127.0.0.1:4000");
  EXPECT_EQ(s.current()["project_scan_enabled"], false);
  EXPECT_EQ(s.current()["input_device"], "USB");
  EXPECT_EQ(read_file(s.dir.path() / "config"), "not a folder");
  // The setting in memory is already false, but the tracker's own flag changes only once the save
  // has succeeded.
  EXPECT_TRUE(s.state.data->project->enabled.load());
  EXPECT_EQ(s.client_base(), "http://127.0.0.1:9");
  EXPECT_EQ(s.shortcuts->keys().size(), 1u);
}

TEST(UpdateSettings, FailedRebindComesAfterTheSaveAndTheTrackerButBeforeTheClient) {
  Settings s;
  // Set only now, because the fixture's own first bind has to succeed.
  s.shortcuts->refuse = true;
  auto answer = s.update({{"api_base_url", "http://127.0.0.1:4000"}, {"project_scan_enabled", false}});
  // The patch names no chord, yet the rebind runs and fails: an update binds the current chord
  // again whether or not it changed.
  EXPECT_EQ(answer, err("rebind failed: register chord: the chord is taken"));
  EXPECT_EQ((*s.saved())["api_base_url"], "http://127.0.0.1:4000");
  EXPECT_FALSE(s.state.data->project->enabled.load());
  EXPECT_EQ(s.client_base(), "http://127.0.0.1:9");
}

TEST(UpdateSettings, SuccessSavesAndPushesEverywhere) {
  Settings s;
  // Kept to tell at the end whether the update made a new client or only changed the old one.
  auto pool_before = s.state.data->api->copy().client;
  auto answer = s.update({{"api_base_url", "http://127.0.0.1:4000"},
                          {"record_hotkey", "Alt+KeyD"},
                          {"input_device", "USB Mic"},
                          {"autostart", true},
                          {"model", "m2"},
                          {"project_scan_enabled", false},
                          {"deep_scan_enabled", true},
                          {"unknown", 1}});
  ASSERT_EQ(answer["ok"], true) << answer;
  // The unknown key is dropped without an error, and last_email and project_dir, which the patch
  // does not name, stay null.
  const Json expected = {{"api_base_url", "http://127.0.0.1:4000"},
                         {"record_hotkey", "Alt+KeyD"},
                         {"input_device", "USB Mic"},
                         {"autostart", true},
                         {"last_email", nullptr},
                         {"model", "m2"},
                         {"project_scan_enabled", false},
                         {"project_dir", nullptr},
                         {"deep_scan_enabled", true}};
  EXPECT_EQ(answer["value"], expected);
  EXPECT_EQ(*s.saved(), expected);
  EXPECT_EQ(s.current(), expected);
  EXPECT_FALSE(s.state.data->project->enabled.load());
  EXPECT_TRUE(s.state.data->project->deep_enabled.load());
  // The fake records the key without its modifiers, so "Alt+KeyD" shows up as "KeyD"; the last
  // entry is the newest bind.
  EXPECT_EQ(s.shortcuts->keys().back(), "KeyD");
  auto client = s.state.data->api->copy();
  EXPECT_EQ(client.base_url, "http://127.0.0.1:4000");
  // The rebuilt client has to take over the token of the old one, or changing a setting would sign
  // the user out.
  EXPECT_EQ(client.token, "stored-token");
  EXPECT_NE(client.client, pool_before);

  // input_device: absent keeps it, null clears it.
  EXPECT_EQ(s.update({{"model", "m3"}})["value"]["input_device"], "USB Mic");
  EXPECT_EQ(s.update({{"input_device", nullptr}})["value"]["input_device"], nullptr);
}

// Switching the deep scan on scans the active project's code at once; switching it off drops
// the code terms again. A real repository and the real scan threads.
TEST(UpdateSettings, DeepScanSwitchedOnScansTheActiveProjectAndOffDropsItsTerms) {
  Settings s;
  const fs::path repo = s.dir.path() / "repo";
  for (const char* name : {"a.go", "b.go", "c.go"}) write_file(repo / name, "func renderZorbView() {}\n");
  // The name and email are passed on the command line so that the commit works on a machine
  // without a git identity. The steps are chained with &&, so a failure in one of them gives a
  // result other than 0.
  ASSERT_EQ(std::system(("cd '" + repo.string() + "' && git init -q && git add -A && git -c user.name=t -c "
                         "user.email=t@example.com commit -qm one >/dev/null")
                            .c_str()),
            0);
  auto& tracker = *s.state.data->project;
  ASSERT_TRUE(tracker.activate(repo, false));
  EXPECT_FALSE(tracker.deep_scanning.load());

  ASSERT_EQ(s.update({{"deep_scan_enabled", true}})["ok"], true);
  // The scan runs on its own thread, so the test polls for it; the deadline turns a scan that
  // never ends into a failed assertion instead of a hang.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto scanned = [&] {
    auto active = tracker.active();
    // Waits for both the recorded time and the lowered flag, so that the terms are not read while
    // the scan is still finishing.
    return active && active->deep_scanned_at && !tracker.deep_scanning.load();
  };
  while (!scanned() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(scanned());
  auto has_code = [&] {
    // Used without a check for an active project, so call this only after scanned() has held.
    auto active = tracker.active();
    return std::ranges::any_of(active->terms, [](const auto& t) { return t.written_form == "renderZorbView"; });
  };
  EXPECT_TRUE(has_code());

  ASSERT_EQ(s.update({{"deep_scan_enabled", false}})["ok"], true);
  // No polling here: the code terms have to be gone by the time the command answers.
  EXPECT_FALSE(has_code());
  EXPECT_FALSE(tracker.active()->deep_scanned_at);
}

TEST(UpdateSettings, EmptyPatchRewritesRebindsAndRebuilds) {
  Settings s;
  auto pool_before = s.state.data->api->copy().client;
  auto answer = s.update(Json::object());
  ASSERT_EQ(answer["ok"], true) << answer;
  EXPECT_EQ(*s.saved(), answer["value"]);
  // The first entry is the fixture's bind, the second comes from the empty patch, which still goes
  // through every step.
  EXPECT_EQ(s.shortcuts->keys(), (std::vector<std::string>{"Semicolon", "Semicolon"}));
  EXPECT_NE(s.state.data->api->copy().client, pool_before);
}

TEST(UpdateSettings, WithoutAHotkeyControllerTheChordIsOnlySaved) {
  TempDir dir;
  auto h = shell_app();
  // Made without a controller, unlike in the fixture, so there is nothing to rebind and the update
  // must still succeed.
  auto state = app_data(*h.app, dir.path());
  auto answer = answer_of(h.probe->invoke("main", "update_settings", {{"patch", {{"record_hotkey", "Alt+KeyD"}}}}));
  EXPECT_EQ(answer["value"]["record_hotkey"], "Alt+KeyD");
}

TEST(UpdateSettings, MalformedPatchIsRefusedBeforeAnything) {
  Settings s;
  EXPECT_EQ(answer_of(s.h.probe->invoke("main", "update_settings")),
            err("command update_settings missing required key patch"));
  // A string where a boolean belongs refuses the whole patch, so no file is written.
  auto answer = s.update({{"autostart", "yes"}});
  EXPECT_EQ(answer["ok"], false);
  EXPECT_EQ(s.saved(), std::nullopt);
}

TEST(OpenLogsFolder, CreatesTheFolderOnceAndOpensItEachTime) {
  TempDir dir;
  // Set before the app is made, so that the logs folder falls inside the temporary folder and not
  // in the user's own data.
  ScopedEnv data_home("XDG_DATA_HOME", (dir.path() / "data").string());
  auto h = shell_app();
  EXPECT_EQ(answer_of(h.probe->invoke("main", "open_logs_folder")), ok(nullptr));
  EXPECT_EQ(answer_of(h.probe->invoke("main", "open_logs_folder")), ok(nullptr));
  auto logs = dir.path() / "data" / "app.sayo.desktop" / "logs";
  EXPECT_TRUE(fs::is_directory(logs));
  std::string uri = "file://" + logs.string();
  EXPECT_EQ(h.probe->opened_urls(), (std::vector<std::string>{uri, uri}));
}

TEST(OpenLogsFolder, AFolderThatCannotBeMadeIsTheAnswer) {
  TempDir dir;
  // A file in place of the data folder means no folder can be made below it; Linux reports that as
  // ENOTDIR, number 20.
  write_file(dir.path() / "data", "a file");
  ScopedEnv data_home("XDG_DATA_HOME", (dir.path() / "data").string());
  auto h = shell_app();
  EXPECT_EQ(answer_of(h.probe->invoke("main", "open_logs_folder")), err("Not a directory (os error 20)"));
  EXPECT_TRUE(h.probe->opened_urls().empty());
}

}  // namespace
}  // namespace sayo::test
