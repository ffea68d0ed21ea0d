// The set-up step on a headless application: what it makes and starts, in which order where the
// order shows, and how each of its failures ends.
#include <functional>
#include <latch>
#include <sys/stat.h>

#include "auth_deep_link/auth_deep_link.hpp"
#include "commands/lifecycle.hpp"
#include "commands/setup.hpp"
#include "fake_service/fake_service.hpp"
#include "log/log.hpp"
#include "runtime/task.hpp"
#include "shell/support.hpp"
#include "state/kept.hpp"
#include "state/pipeline.hpp"

namespace sayo::test {
namespace {

using host::Json;

struct Harness {
  TempDir dir;
  ShellApp h = shell_app();
  EventLog events{*h.app};
  std::shared_ptr<FakeShortcuts> shortcuts = std::make_shared<FakeShortcuts>();
  commands::SetupEnv env = setup_env(dir.path(), shortcuts);
  commands::StartedTasks tasks;
  std::shared_ptr<commands::AppData> data;

  std::function<void(commands::SetupInputs&)> adjust;  // what start-up would hand over differently

  std::expected<void, std::string> run(settings::Settings settings = {}) {
    auto inputs = setup_inputs(dir.path(), std::move(settings));
    if (adjust) adjust(inputs);
    auto done = commands::run_setup(*h.app, std::move(inputs), env, &tasks);
    data = h.app->state<commands::AppData>();
    return done;
  }

  bool wait_for(std::string_view event, std::size_t count = 1) {
    return host::headless::pump_until([&] { return events.count(event) >= count; });
  }

  ~Harness() {
    settle_hotkey(tasks, data);
    // The engine ends on Shutdown, and the bridge with it once it has drained its outputs.
    if (data) data->state_events.send(state::event::Shutdown{});
    host::headless::pump_until([&] {
      return (!tasks.machine || tasks.machine->is_finished()) && (!tasks.bridge || tasks.bridge->is_finished());
    });
    // What the bridge posted to the main thread last runs while the event log still listens.
    host::headless::pump();
  }
};

TEST(Setup, MakesTheSharedStateAndStartsTheEngineBridgeHotkeyAndTray) {
  log::CaptureLogs logs;
  Harness s;
  write_file(s.dir.path() / "data" / "app.sayo.desktop" / "tmp" / "old-0.mp3", "left over");
  ASSERT_TRUE(s.run());

  // The temporary folder, emptied of an earlier run's chunks.
  const fs::path tmp = s.dir.path() / "data" / "app.sayo.desktop" / "tmp";
  EXPECT_TRUE(fs::is_directory(tmp));
  EXPECT_FALSE(fs::exists(tmp / "old-0.mp3"));

  ASSERT_TRUE(s.data);
  EXPECT_EQ(s.data->tmp_dir, tmp);
  // Kept recordings live beside it, where the start-up sweep never reaches.
  ASSERT_TRUE(s.data->kept);
  EXPECT_EQ(s.data->kept->dir(), s.dir.path() / "data" / "app.sayo.desktop" / "kept");
  EXPECT_EQ(s.data->device_name, "ada on lab");
  EXPECT_EQ(s.data->project->cache_dir(), s.dir.path() / "data" / "app.sayo.desktop" / "projects");
  EXPECT_EQ(s.data->terms_cache_path, s.dir.path() / "config" / "terms.json");
  EXPECT_EQ(s.data->settings_file, s.dir.path() / "config" / "settings.json");
  EXPECT_EQ(s.data->account->get(), std::nullopt);
  EXPECT_TRUE(s.h.app->state<auth_deep_link::PendingOAuthCode>());
  EXPECT_EQ(answer_of(s.h.probe->invoke("main", "peek_pending_oauth_code")), ok(nullptr));

  // The machine announces Idle through the bridge, which now also follows the tray.
  ASSERT_TRUE(s.wait_for("state-changed"));
  EXPECT_EQ(s.events.payloads("state-changed").front(), "idle");
  ASSERT_TRUE(tray::by_id(*s.h.app, tray::kTrayId));

  // The hotkey: bound from the settings on its task, its presses reach the machine through the
  // forwarder; the paths chosen for the session are named once.
  ASSERT_TRUE(host::headless::pump_until([&] { return s.data->hotkey->get() != nullptr; }));
  EXPECT_TRUE(logs.contains("INFO sayo_desktop_lib::commands: registering global hotkey chord=Ctrl+Shift+Semicolon"));
  EXPECT_TRUE(logs.contains("INFO sayo_desktop_lib::commands: global hotkey registered"));
  EXPECT_EQ(logs.count("INFO sayo_desktop_lib::commands: desktop paths chosen display=x11 hotkey=x11 typing=x11"), 1u);
  s.shortcuts->press();
  ASSERT_TRUE(s.wait_for("state-changed", 3));
  EXPECT_EQ(s.events.payloads("state-changed"), (std::vector<Json>{"idle", "armed", "recording"}));
  ASSERT_TRUE(host::headless::pump_until([&] {
    auto icon = tray::by_id(*s.h.app, tray::kTrayId);
    return icon->tooltip() == "Sayo \u2014 recording";
  }));
  EXPECT_TRUE(s.h.probe->window("waveform")->visible);

  // The recording commands reach the same machine.
  EXPECT_EQ(answer_of(s.h.probe->invoke("main", "cancel_recording")), ok(nullptr));
  ASSERT_TRUE(s.wait_for("state-changed", 4));
  EXPECT_EQ(s.events.payloads("state-changed").back(), "idle");

  // `sayo --toggle` from a second launch: one press, and no window comes up.
  commands::handle_second_instance(*s.h.app, {"sayo", "--toggle"}, "/");
  ASSERT_TRUE(s.wait_for("state-changed", 6));
  EXPECT_EQ(s.events.payloads("state-changed").back(), "recording");
  EXPECT_FALSE(s.h.probe->window("main")->visible);
  commands::handle_second_instance(*s.h.app, {"sayo", "--toggle"}, "/");
  ASSERT_TRUE(s.wait_for("state-changed", 7));

  // The session's paths, as the settings page reads them.
  auto session = answer_of(s.h.probe->invoke("main", "get_desktop_session"));
  ASSERT_EQ(session["ok"], true) << session.dump();
  EXPECT_EQ(session["value"]["display"], "x11");
  EXPECT_EQ(session["value"]["hotkey"], "x11");
  EXPECT_EQ(session["value"]["hotkey_trigger"], nullptr);
  EXPECT_EQ(session["value"]["hotkey_note"], nullptr);
  EXPECT_EQ(session["value"]["typing"], "x11");
  EXPECT_TRUE(session["value"]["toggle_command"].get<std::string>().ends_with(" --toggle")) << session.dump();

  // Closing the main window only hides it.
  ASSERT_TRUE(s.h.app->window("main")->show());
  s.h.app->window_close_requested("main");
  EXPECT_TRUE(s.h.app->window("main"));
  EXPECT_FALSE(s.h.probe->window("main")->visible);
  EXPECT_TRUE(s.h.probe->destroyed().empty());
}

TEST(Setup, HotkeyThatCannotBeBoundIsLoggedAndLeavesNoController) {
  log::CaptureLogs logs;
  struct Case {
    std::string chord;
    bool refuse;
    std::string err;
  };
  const Case cases[] = {
      {"Ctrl+Nope", false, "parse chord: "},
      {"Ctrl+Shift+Semicolon", true, "register chord: the chord is taken"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chord);
    Harness s;
    s.shortcuts->refuse = c.refuse;
    settings::Settings settings;
    settings.record_hotkey = c.chord;
    ASSERT_TRUE(s.run(settings));
    ASSERT_TRUE(s.tasks.hotkey && s.tasks.hotkey->join_for(std::chrono::seconds(10))) << "the task ends, forwarding nothing";
    EXPECT_TRUE(logs.contains("ERROR sayo_desktop_lib::commands: failed to register global hotkey err=" + c.err));
    EXPECT_FALSE(s.data->hotkey->get());
    // The rest works: a new chord is saved for the next start, and recording starts from a page.
    auto saved = answer_of(s.h.probe->invoke("main", "update_settings", {{"patch", {{"record_hotkey", "Alt+KeyD"}}}}));
    EXPECT_EQ(saved["value"]["record_hotkey"], "Alt+KeyD");
    EXPECT_EQ(answer_of(s.h.probe->invoke("main", "start_recording")), ok(nullptr));
    ASSERT_TRUE(s.wait_for("state-changed", 3));
  }
}

// A desktop may take its time to answer (a dialog, a stalled portal): set-up and the main loop
// go on meanwhile, and the hotkey works once the answer comes.
TEST(Setup, TheHotkeyIsBoundOffTheMainLoop) {
  Harness s;
  std::promise<void> answer;
  s.shortcuts->hold = answer.get_future().share();
  ASSERT_TRUE(s.run());
  ASSERT_TRUE(s.wait_for("state-changed")) << "the loop runs while the desktop has not answered";
  EXPECT_EQ(answer_of(s.h.probe->invoke("main", "get_settings"))["value"]["record_hotkey"], "Ctrl+Shift+Semicolon");
  EXPECT_FALSE(s.data->hotkey->get());
  answer.set_value();
  ASSERT_TRUE(host::headless::pump_until([&] { return s.data->hotkey->get() != nullptr; }));
  s.shortcuts->press();
  ASSERT_TRUE(s.wait_for("state-changed", 3));
}

TEST(Setup, TrayFailureIsTheSetupError) {
  Harness s;
  s.env.tray = [](host::App&) -> host::Result { return std::unexpected(std::string("decode image: bad PNG")); };
  auto result = s.run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "error encountered during setup hook: decode image: bad PNG");

  // The engine had started before the tray: it still ends on Shutdown (see ~Harness).
  EXPECT_TRUE(s.tasks.machine);
}

TEST(Setup, ChangeCallbackIsInPlaceForTheFirstRefreshAndTheNoticeComesAfter) {
  Harness s;
  const fs::path project = s.dir.path() / "code" / "shop";
  fs::create_directories(project / ".git");
  std::latch release(1);
  std::atomic<int> scans{0};
  s.env.tracker = [&](project::TrackerOptions& options) {
    options.scanner = [&](const fs::path& root) {
      ++scans;
      // Held until set-up has returned, so the notice callback is in place when it ends.
      release.wait();
      project::ProjectTerms terms;
      terms.root = root;
      terms.terms = {project::ProjectTerm{"Shopify", {}, project::TermOrigin::manifest}};
      return terms;
    };
  };
  settings::Settings settings;
  settings.project_dir = project.string();
  ASSERT_TRUE(s.run(settings));
  release.count_down();

  ASSERT_TRUE(s.wait_for("toast-shown"));
  ASSERT_TRUE(s.wait_for("project-terms-changed", 2));
  EXPECT_EQ(scans.load(), 1);
  EXPECT_EQ(s.events.payloads("toast-shown").front()["title"], "Using 1 terms from shop");
  ASSERT_TRUE(host::headless::pump_until([&] { return !s.data->project->scanning.load(); }));
}

// A keyring waiting on its unlock prompt holds up nothing of set-up: tray and hotkey come up, and
// the sign-in follows once the keyring answers (a page asking for the account waits for it);
// a keyring that stayed locked leaves the user signed out with a toast that says why.
TEST(Setup, StoredSignInFollowsWhenTheKeyringAnswers) {
  fake::FakeService service;
  const std::string token = service.model().issue_token(fake::ServiceModel::kDefaultEmail);
  for (bool unlocked : {true, false}) {
    SCOPED_TRACE(unlocked ? "unlocked" : "stayed locked");
    Harness s;
    auto keyring = std::make_shared<credentials::MemoryStore>(token);
    if (!unlocked) keyring->fail_load(true, std::string(credentials::kKeyringLocked));
    keyring->hold_loads();  // the prompt is up
    auto pending = api::PendingRestore::start(service.base_url(), keyring);
    s.adjust = [&](commands::SetupInputs& inputs) {
      inputs.api = std::make_shared<api::ApiCell>(api::SayoApiClient::create(service.base_url()));
      inputs.credentials = keyring;
      inputs.restore = pending;
    };
    ASSERT_TRUE(s.run());
    EXPECT_TRUE(tray::by_id(*s.h.app, tray::kTrayId));
    settle_hotkey(s.tasks, s.data);
    EXPECT_TRUE(s.data->hotkey->get());
    auto account = s.h.probe->invoke("main", "get_account");
    EXPECT_FALSE(account.wait(std::chrono::milliseconds(300))) << "answered before the keyring did";

    keyring->release_loads();
    const auto answered = answer_of(account);
    if (unlocked) {
      ASSERT_TRUE(answered["ok"].get<bool>()) << answered;
      EXPECT_EQ(answered["value"]["user"]["email"], fake::ServiceModel::kDefaultEmail);
      ASSERT_TRUE(s.wait_for("account-updated"));
      EXPECT_EQ(s.events.payloads("account-updated").front(), answered["value"]);
      EXPECT_EQ(s.data->api->copy().token, token);
      EXPECT_TRUE(host::headless::pump_until([&] { return !service.requests("GET", "/api/terms").empty(); }));
      EXPECT_EQ(s.events.count("toast-shown"), 0u);
    } else {
      EXPECT_EQ(answered, ok(nullptr));
      ASSERT_TRUE(s.wait_for("toast-shown"));
      const auto shown = s.events.payloads("toast-shown").front();
      EXPECT_EQ(shown["level"], "error");
      EXPECT_EQ(shown["title"], "Signed out");
      EXPECT_EQ(shown["body"], "Sayo keeps your sign-in in the system keyring, which stayed locked. Sign in again, "
                               "or unlock the keyring and restart Sayo.");
      EXPECT_EQ(s.data->api->copy().token, std::nullopt);
      EXPECT_EQ(s.events.count("account-updated"), 0u);
    }
  }
}

// Recordings kept while no account was known are the account's whose token they name, claimed
// as soon as the service shows whose token it is: at the restore's end, or, when the machine was
// offline at the start, at the next refresh of the account. One begun before the restore handed
// its token over takes that token. A recording of another token is left as it was.
TEST(Setup, RecordingsKeptWithoutAKnownAccountAreClaimedWhenTheServiceShowsWhoseTheTokenIs) {
  fake::FakeService service;
  const std::string token = service.model().issue_token(fake::ServiceModel::kDefaultEmail);
  for (const bool offline : {false, true}) {
    SCOPED_TRACE(offline ? "offline at the start, then a refresh" : "the restore reaches the service");
    Harness s;
    const fs::path folder = s.dir.path() / "data" / "app.sayo.desktop" / "kept";
    auto kept_one = [](state::KeptRecordings& kept, std::optional<std::string> digest) {
      state::KeptRecord record;
      record.session_id = state::new_session_id();
      record.token_sha256 = std::move(digest);
      record.time = kept.now();
      record.model = "m";
      record.chunks.resize(1);
      record.error_kind = "network";
      return record;
    };
    state::KeptRecord mine, theirs;
    {
      state::KeptRecordings earlier(folder);  // a run before this one
      mine = kept_one(earlier, state::token_digest(token));
      theirs = kept_one(earlier, state::token_digest("another-token"));
      ASSERT_TRUE(earlier.keep(mine, std::vector<audio::Mp3Segment>{{'a'}}));
      ASSERT_TRUE(earlier.keep(theirs, std::vector<audio::Mp3Segment>{{'b'}}));
    }
    if (offline) service.enqueue("GET", "/api/me", fake::Reply::json(503, R"({"message":"down"})"));
    auto keyring = std::make_shared<credentials::MemoryStore>(token);
    keyring->hold_loads();
    auto pending = api::PendingRestore::start(service.base_url(), keyring);
    s.adjust = [&](commands::SetupInputs& inputs) {
      inputs.api = std::make_shared<api::ApiCell>(api::SayoApiClient::create(service.base_url()));
      inputs.credentials = keyring;
      inputs.restore = pending;
    };
    ASSERT_TRUE(s.run());
    // A dictation whose upload began (and failed) while the keyring's prompt was up.
    state::KeptRecord during = kept_one(*s.data->kept, std::nullopt);
    auto upload =
        s.data->kept->begin(during, std::make_shared<const std::vector<audio::Mp3Segment>>(1, audio::Mp3Segment{'c'}));
    ASSERT_TRUE(s.data->kept->end(upload, upload->record()));
    keyring->release_loads();
    const Json account = answer_of(s.h.probe->invoke("main", "get_account"));
    if (offline) {
      EXPECT_EQ(account, ok(nullptr));
      EXPECT_EQ(s.data->api->copy().token, token) << "kept for when the service is back";
      EXPECT_EQ(s.data->kept->load(mine.session_id)->user_id, std::nullopt);
      ASSERT_TRUE(answer_of(s.h.probe->invoke("main", "refresh_account"))["ok"].get<bool>());
    }
    const std::uint64_t user = s.data->account->get().value().user.id;
    for (const auto& record : s.data->kept->list()) {
      const bool claimed = record.session_id != theirs.session_id;
      EXPECT_EQ(record.user_id, claimed ? std::optional<std::uint64_t>(user) : std::nullopt) << record.session_id;
    }
    // The home line hears of it.
    EXPECT_TRUE(host::headless::pump_until([&] {
      const auto announced = s.events.payloads("kept-recordings-changed");
      if (announced.empty()) return false;
      return std::count_if(announced.back().begin(), announced.back().end(),
                           [&](const Json& listed) { return listed["user_id"] == Json(user); }) == 2;
    }));
  }
}

// A press while the last dictation is still on its way changes nothing, but says so; the
// press after it is done starts a recording as usual.
TEST(Setup, APressWhileTranscribingShowsWhyNothingStarted) {
  Harness s;
  s.env.start_recorder = [](std::optional<std::string>, std::optional<audio::LevelSender>, audio::CaptureFailure)
      -> std::expected<std::unique_ptr<audio::Recorder>, audio::Error> {
    return std::make_unique<IdleRecorder>(std::chrono::seconds(6));
  };
  auto [held_tx, held_rx] = rt::unbounded_channel<state::PipelineInput>();
  s.env.run_pipeline = [tx = held_tx](state::PipelineInput input) {
    input.report(state::AppState::uploading);
    tx.send(std::move(input));
  };
  ASSERT_TRUE(s.run());
  settle_hotkey(s.tasks, s.data);
  s.shortcuts->press();
  ASSERT_TRUE(s.wait_for("state-changed", 3));  // idle, armed, recording
  s.shortcuts->press();
  ASSERT_TRUE(s.wait_for("state-changed", 5));  // encoding, uploading
  auto pipeline = held_rx.recv_for(std::chrono::seconds(5));
  ASSERT_TRUE(pipeline);

  s.shortcuts->press();
  ASSERT_TRUE(s.wait_for("toast-shown"));
  const auto shown = s.events.payloads("toast-shown").front();
  EXPECT_EQ(shown["level"], "info");
  EXPECT_EQ(shown["title"], "Still transcribing");
  EXPECT_EQ(shown["body"], "Sayo is still working on your last dictation. Press again when it is done.");
  EXPECT_EQ(s.events.payloads("state-changed").back(), "uploading");

  pipeline->report(state::AppState::idle);
  ASSERT_TRUE(s.wait_for("state-changed", 6));
  s.shortcuts->press();
  ASSERT_TRUE(s.wait_for("state-changed", 8));
  EXPECT_EQ(s.events.payloads("state-changed").back(), "recording");
  EXPECT_EQ(s.events.count("toast-shown"), 1u);
}

// A settings.json start-up could not use was moved aside before set-up: the user is told once,
// by a toast that says where the file is; a normal start shows none.
TEST(Setup, ASettingsFileSetAsideAtStartIsToldWithItsPath) {
  for (bool set_aside : {false, true}) {
    SCOPED_TRACE(set_aside);
    Harness s;
    const fs::path aside = s.dir.path() / "config" / "settings.json.bad-20250314T091502Z";
    if (set_aside) s.adjust = [&](commands::SetupInputs& inputs) { inputs.settings_set_aside = aside; };
    ASSERT_TRUE(s.run());
    if (!set_aside) {
      ASSERT_TRUE(s.wait_for("state-changed"));
      host::headless::pump();
      EXPECT_EQ(s.events.count("toast-shown"), 0u);
      continue;
    }
    ASSERT_TRUE(s.wait_for("toast-shown"));
    const auto shown = s.events.payloads("toast-shown");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]["level"], "error");
    EXPECT_EQ(shown[0]["title"], "Settings reset");
    EXPECT_EQ(shown[0]["body"], "Sayo could not read its settings file, so it started with the default settings. "
                                "The old file is kept at " + aside.string() + ".");
    EXPECT_EQ(shown[0]["duration_ms"], 12000);
    EXPECT_EQ(answer_of(s.h.probe->invoke("main", "get_latest_toast")), ok(shown[0]));
  }
}

TEST(Setup, NoProjectScanWithoutAFolderOrWithScanningOff) {
  for (bool enabled : {true, false}) {
    Harness s;
    std::atomic<int> scans{0};
    s.env.tracker = [&](project::TrackerOptions& options) {
      options.scanner = [&](const fs::path& root) {
        ++scans;
        project::ProjectTerms terms;
        terms.root = root;
        return terms;
      };
    };
    settings::Settings settings;
    settings.project_scan_enabled = enabled;
    if (!enabled) settings.project_dir = s.dir.path().string();
    ASSERT_TRUE(s.run(settings));
    EXPECT_EQ(s.data->project->enabled.load(), enabled);
    EXPECT_FALSE(s.data->project->scanning.load());
    EXPECT_EQ(scans.load(), 0);
  }
}

TEST(Setup, WithoutAnAppDataFolderRecordingsAndCachesGoToPrivateFolders) {
  Harness s;
  fs::create_directories(s.dir.path() / "runtime");
  fs::permissions(s.dir.path() / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  s.env.app_data = [] { return std::expected<fs::path, std::string>(std::unexpected(std::string("no home"))); };
  ASSERT_TRUE(s.run());
  EXPECT_EQ(s.data->tmp_dir, s.dir.path() / "runtime" / "sayo");
  EXPECT_EQ(s.data->project->cache_dir(), s.dir.path() / "runtime" / "sayo-projects");
  EXPECT_EQ(s.data->kept->dir(), s.dir.path() / "runtime" / "sayo-kept");
  struct stat st{};
  ASSERT_EQ(::stat(s.data->tmp_dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(DeviceName, UserThenHostWithFallbacks) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string name;
  };
  const Case cases[] = {
      {{}, "user on desktop"},
      {{{"USERNAME", "ada"}, {"USER", "root"}, {"COMPUTERNAME", "PC"}, {"HOSTNAME", "h"}}, "ada on PC"},
      {{{"USER", "root"}, {"HOSTNAME", "h"}, {"HOST", "x"}}, "root on h"},
      {{{"HOST", "x"}}, "user on x"},
      {{{"USERNAME", ""}, {"USER", "root"}}, " on desktop"},
      {{{"USERNAME", "\xff"}, {"USER", "root"}, {"COMPUTERNAME", "\xc3"}, {"HOSTNAME", "h"}}, "root on h"},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::device_name(env_of(c.env)), c.name);
}

}  // namespace
}  // namespace sayo::test
