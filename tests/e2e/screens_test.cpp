// The settings and terms screens in the real program, driven as a user drives them on the
// private session of scripts/e2e-env (signed in by the keyring's token, against the loopback
// fake service): a new record hotkey chosen on the Hotkey tab and then pressed; a microphone
// chosen by the name the sound server shows, kept across a restart and used by the recording;
// a term added on the Terms screen and found in terms.json; and a project folder picked in the
// native folder dialog, whose terms and deep-scan progress the panel shows. Screenshots stay in
// build/tests/e2e/artifacts/screens/.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "build_config.hpp"
#include "e2e/late_sound_server.hpp"
#include "e2e/session.hpp"
#include "e2e/team.hpp"
#include "e2e/ui.hpp"
#include "fake_service/fake_service.hpp"

namespace sayo::e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEmail = "zoe@example.com";
const std::string kRecordingTip = "Sayo \u2014 recording";
const std::string kIdleTip = "Sayo \u2014 idle";

Json read_json(const fs::path& path) { return Json::parse(read_file(path), nullptr, false); }

class Screens : public ::testing::Test {
 protected:
  void SetUp() override {
    if (env("SAYO_E2E_ENV") != "1") GTEST_FAIL() << "runs inside scripts/e2e-env (CTest starts it so)";
    token_ = env("SAYO_E2E_TOKEN");
    work_ = env("SAYO_E2E_DIR");
    ASSERT_FALSE(token_.empty());
    config_ = fs::path(env("XDG_CONFIG_HOME")) / "sayo";

    fake::FakeUser user;
    user.email = kEmail;
    user.password = "not used";
    user.name = "Zoë Tester";
    service_.model().add_user(user);
    with_team(service_, kEmail);
    service_.model().add_token(kEmail, token_);

    tray_.emplace();
    feeder_.emplace(env("SAYO_PULSE_FIFO"));
    ASSERT_TRUE(feeder_->running()) << "cannot write the virtual microphone";
  }

  void TearDown() override { stop(); }

  static std::string name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

  fs::path settings_file() const { return config_ / "settings.json"; }

  using Environment = std::vector<std::pair<std::string, std::string>>;

  // Writes the settings file (the service's address plus `extra`) and starts Sayo, once it has
  // its hotkey, its tray icon and the account of the stored token.
  void start(const Json& extra = Json::object(), const Environment& environment = {}) {
    Json settings = {{"api_base_url", service_.base_url()}};
    settings.update(extra);
    write_text(settings_file(), settings.dump(2));
    relaunch(environment);
  }

  // Starts Sayo on the settings file as it stands, with the session's environment and `environment`.
  void relaunch(const Environment& environment = {}) {
    inspector_port_ = free_port();
    log_file_ = fs::path(work_) / ("sayo-" + std::to_string(++launches_) + ".log");
    Environment all{{"SAYO_LOG", "debug"},
                    {"WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:" + std::to_string(inspector_port_)}};
    all.insert(all.end(), environment.begin(), environment.end());
    sayo_.emplace(log_file_, all);
    ASSERT_GT(sayo_->pid(), 0);
    const auto not_ready = wait_ready(*sayo_, *tray_);
    ASSERT_FALSE(not_ready) << *not_ready;
  }

  void stop() {
    if (!sayo_) return;
    fs::copy_file(log_file_, ui_.artifacts() / (name() + "-" + std::to_string(launches_) + "-sayo.log"),
                  fs::copy_options::overwrite_existing);
    sayo_->stop();
    sayo_.reset();
    tray_.reset();
    tray_.emplace();
  }

  // The tray's "Settings" shows the main window, on the home screen; its menu opens `screen`.
  void open_from_menu(const std::string& screen, const std::string& heading) {
    ASSERT_TRUE(tray_->click_menu("Settings"));
    ASSERT_TRUE(ui_.step("press", "push button", "Open menu", 60));
    ASSERT_TRUE(ui_.step("press", "menu item", screen));
    ASSERT_TRUE(ui_.step("wait", "heading", heading));
  }

  // The main page, for reading what it shows.
  Inspector& page() {
    if (!page_ || page_port_ != inspector_port_) {
      page_.emplace(inspector_port_);
      page_port_ = inspector_port_;
      EXPECT_TRUE(page_->connect_window("main", 30s)) << "no main page";
    }
    return *page_;
  }

  // Waits until `expression`, evaluated in the main page, answers `wanted`; answers the last value.
  Json page_until(const std::string& expression, const Json& wanted, std::chrono::milliseconds timeout = 20s) {
    std::optional<Json> value;
    eventually(
        [&] {
          value = page().evaluate(expression);
          return value == wanted;
        },
        timeout, 100ms);
    return value.value_or(Json("no answer"));
  }

  static void press(std::string_view chord) {
    ASSERT_EQ(run({"xdotool", "key", "--clearmodifiers", std::string(chord)}).status, 0);
  }

  // Ends the running recording with `chord` at once: a tap that short is dropped silently.
  void stop_recording(std::string_view chord) {
    press(chord);
    EXPECT_TRUE(eventually([&] { return tray_->tooltip() == kIdleTip; }, 30s, 5ms)) << tray_->tooltip();
  }

  std::size_t hotkey_presses() const {
    std::size_t n = 0;
    for (const auto& l : sayo_->lines())
      if (l.message == "hotkey event received" && l.fields.find("Pressed") != std::string::npos) ++n;
    return n;
  }

  fake::FakeService service_;
  std::string token_;
  std::string work_;
  fs::path config_;
  fs::path log_file_;
  int launches_ = 0;
  int inspector_port_ = 0;
  int page_port_ = 0;
  Ui ui_{"screens"};
  std::optional<TrayHost> tray_;
  std::optional<Feeder> feeder_;
  std::optional<SayoProcess> sayo_;
  std::optional<Inspector> page_;
};

// Settings, Hotkey tab: the chord button captures a new chord from the keyboard, the native
// side saves and rebinds it, and pressing it starts a recording while the old chord is free.
TEST_F(Screens, ANewHotkeyIsSavedBoundAndStartsARecording) {
  start();
  open_from_menu("Settings", "Settings");
  ASSERT_TRUE(ui_.step("press", "page tab", "Hotkey"));
  ASSERT_TRUE(ui_.step("press", "push button", "Ctrl + Shift + ;"));
  ASSERT_TRUE(ui_.step("wait", "push button", "Press a key combination"));
  Ui::key("ctrl+alt+k");
  ASSERT_TRUE(ui_.step("wait", "push button", "Ctrl + Alt + K"));
  ui_.shot("1-hotkey");
  EXPECT_TRUE(eventually([&] { return read_json(settings_file())["record_hotkey"] == "Ctrl+Alt+KeyK"; }, 10s))
      << read_file(settings_file());

  // The old chord goes to whichever window has the focus; only the new one reaches Sayo, so
  // the first hotkey event after both presses is the new chord's, and it starts a recording.
  const auto before = hotkey_presses();
  press("ctrl+shift+semicolon");
  press("ctrl+alt+k");
  ASSERT_TRUE(eventually([&] { return tray_->tooltip() == kRecordingTip; }, 20s, 5ms)) << sayo_->log();
  EXPECT_EQ(hotkey_presses(), before + 1) << sayo_->log();

  // Pressed again it ends the recording.
  stop_recording("ctrl+alt+k");
}

// Settings, Microphone tab: sources listed by the names the sound server shows, the choice
// saved by name, shown again and used after a restart, and "System default" clearing it.
TEST_F(Screens, AChosenMicrophoneIsKeptAcrossARestartAndUsed) {
  // The sound server of the session leaves after 20 s without a client; this test outlasts
  // that between its recordings, so a client stays connected throughout.
  const char* const listen[] = {"pactl", "subscribe", nullptr};
  pid_t client = -1;
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const int spawned = ::posix_spawnp(&client, "pactl", &quiet, nullptr, const_cast<char* const*>(listen), environ);
  posix_spawn_file_actions_destroy(&quiet);
  ASSERT_EQ(spawned, 0);
  struct Ender {
    pid_t pid;
    ~Ender() {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  } ender{client};
  const auto loaded = run({"pactl", "load-module", "module-null-source", "source_name=second_mic", "rate=44100",
                           "channels=1", "description=\"Sayo Second Microphone\""});
  ASSERT_EQ(loaded.status, 0) << loaded.out;
  start();
  open_from_menu("Settings", "Settings");
  ASSERT_TRUE(ui_.step("press", "page tab", "Microphone"));
  const std::string options = "[...document.querySelectorAll('#input-device option')].map(o => o.textContent)";
  const Json listed = {"System default", "Sayo Test Microphone \u2014 48 kHz, 2 channels (default)",
                       "Sayo Second Microphone \u2014 44.1 kHz, 1 channel"};
  EXPECT_EQ(page_until(options, listed), listed);

  // Chosen from the keyboard, as the list box offers it.
  ASSERT_TRUE(ui_.step("focus", "combo box", "Source"));
  press("End");
  EXPECT_TRUE(eventually([&] { return read_json(settings_file())["input_device"] == "Sayo Second Microphone"; }, 10s))
      << read_file(settings_file());
  ui_.shot("1-microphone");

  stop();
  relaunch();
  // The settings screen opens on the tab it was left on, with the saved source chosen.
  open_from_menu("Settings", "Settings");
  ASSERT_TRUE(ui_.step("wait", "combo box", "Source"));
  EXPECT_EQ(page_until("document.getElementById('input-device').value", "Sayo Second Microphone"),
            "Sayo Second Microphone");
  ui_.shot("2-after-restart");

  // A recording reads from that source.
  press("ctrl+shift+semicolon");
  ASSERT_TRUE(eventually([&] { return tray_->tooltip() == kRecordingTip; }, 20s, 5ms)) << sayo_->log();
  const auto index = run({"sh", "-c", "pactl list short sources | awk '$2 == \"second_mic\" {print $1}'"}).out;
  std::string outputs;
  EXPECT_TRUE(eventually(
      [&] {
        outputs = run({"pactl", "list", "short", "source-outputs"}).out;
        return std::regex_search(outputs, std::regex("^\\d+\\s+" + index.substr(0, index.find('\n')) + "\\s",
                                                     std::regex::multiline));
      },
      10s))
      << "source #" << index << " source outputs:\n" << outputs;
  stop_recording("ctrl+shift+semicolon");

  ASSERT_TRUE(ui_.step("focus", "combo box", "Source"));
  press("Home");
  EXPECT_TRUE(eventually([&] { return read_json(settings_file())["input_device"].is_null(); }, 10s))
      << read_file(settings_file());
  EXPECT_EQ(page_until("document.getElementById('input-device').value", ""), "");
}

// Settings, Microphone tab, with a sound server that answers late: the saved microphone, which
// is connected, shows by its name while the list is on its way and with its details once the
// list has come; it is never called "not connected".
TEST_F(Screens, AConnectedMicrophoneIsNeverCalledNotConnectedWhileTheListIsSlow) {
  LateSoundServer late(fs::path(work_) / "pulse-late", env("PULSE_SERVER"), 1500ms);
  ASSERT_TRUE(late.listening());
  start({{"input_device", "Sayo Test Microphone"}}, {{"PULSE_SERVER", late.address()}});
  // Everything the source list shows from the moment the settings screen draws it, kept by the
  // page itself so that no state is missed between two reads.
  const Json watching = page().evaluate(R"JS((function () {
    localStorage.setItem('sayo.settings.tab', 'microphone');
    window.__sources = [];
    const note = () => {
      const select = document.getElementById('input-device');
      if (!select) return;
      const shown = JSON.stringify([select.value, [...select.options].map((o) => o.textContent)]);
      if (window.__sources[window.__sources.length - 1] !== shown) window.__sources.push(shown);
    };
    new MutationObserver(note).observe(document.body, {subtree: true, childList: true, characterData: true, attributes: true});
    return true;
  })())JS").value_or(Json());
  ASSERT_EQ(watching, Json(true));

  open_from_menu("Settings", "Settings");
  const std::string shown = "(() => { const s = document.getElementById('input-device'); "
                            "return s ? [s.value, [...s.options].map((o) => o.textContent)] : null; })()";
  const Json listed = Json::array(
      {"Sayo Test Microphone", Json::array({"System default", "Sayo Test Microphone \u2014 48 kHz, 2 channels (default)"})});
  EXPECT_EQ(page_until(shown, listed), listed) << sayo_->log();
  ui_.shot("1-listed");
  EXPECT_GE(late.connections(), 1);

  const Json seen = page().evaluate("window.__sources").value_or(Json());
  ASSERT_TRUE(seen.is_array() && !seen.empty()) << seen.dump();
  RecordProperty("sources_shown", seen.dump());
  // The list's slow answer was waited for with the saved name alone.
  EXPECT_EQ(Json::parse(seen.front().get<std::string>()),
            Json::array({"Sayo Test Microphone", Json::array({"System default", "Sayo Test Microphone"})}))
      << seen.dump(2);
  for (const auto& s : seen) EXPECT_EQ(s.get<std::string>().find("not connected"), std::string::npos) << s;
}

// Terms screen: a term typed into the add form is added on the service, the list refreshed, and
// the dictionary cached in terms.json beside the settings.
TEST_F(Screens, AnAddedTermReachesTheServiceAndTermsJson) {
  start();
  const fs::path cache = config_ / "terms.json";
  ASSERT_TRUE(eventually([&] { return fs::exists(cache); }, 20s)) << "no terms.json after the start-up refresh";
  open_from_menu("Terms", "Terms");
  // Keys reach the page later than xdotool returns: each field must hold its text before the
  // focus moves, or the tail of one lands in the next.
  const auto field = [](const char* label) {
    return std::string("document.querySelector('input[aria-label=\"") + label + "\"]').value";
  };
  ASSERT_TRUE(ui_.step("focus", "entry", "Written form"));
  Ui::type("Kubernetes");
  ASSERT_EQ(page_until(field("Written form"), "Kubernetes"), "Kubernetes");
  ASSERT_TRUE(ui_.step("focus", "entry", "Spoken forms"));
  Ui::type("cube control, Cube Control, kube control");
  ASSERT_EQ(page_until(field("Spoken forms"), "cube control, Cube Control, kube control"),
            "cube control, Cube Control, kube control");
  ui_.shot("1-typed");
  ASSERT_TRUE(ui_.step("press", "push button", "Add term"));

  const auto posted = service_.wait_for_request("POST", "/api/terms", 20s);
  ASSERT_TRUE(posted) << sayo_->log();
  EXPECT_EQ(Json::parse(posted->body), Json({{"written_form", "Kubernetes"},
                                              {"spoken_forms", {"cube control", "kube control"}}}));
  Json cached;
  EXPECT_TRUE(eventually(
      [&] {
        cached = read_json(cache);
        if (!cached.is_object() || !cached["terms"].is_array()) return false;
        for (const auto& t : cached["terms"])
          if (t.value("written_form", "") == "Kubernetes") return true;
        return false;
      },
      20s))
      << cached.dump(2);
  const std::string rows =
      "[...document.querySelectorAll('[aria-label=\"Your terms\"] li .v-mono')].map(e => e.textContent)";
  EXPECT_EQ(page_until(rows, Json::array({"Kubernetes"})), Json::array({"Kubernetes"}));
  // The form emptied itself for the next term.
  EXPECT_EQ(page_until("document.querySelector('input[aria-label=\"Written form\"]').value", ""), "");
  ui_.shot("2-added");
}

// A project with names in a terms file and a manifest and enough code that its deep scan takes
// a moment, committed to git.
fs::path make_project(const fs::path& root) {
  write_text(root / ".sayo-terms", "kube control | cube control = kubectl\nQuokkaParser\n");
  write_text(root / "package.json", R"({"name": "zephyr-widgets", "dependencies": {"fastify": "^4.0.0"}})");
  for (int f = 0; f < 50; ++f) {
    std::string code;
    for (int line = 0; code.size() < 150'000; ++line)
      code += "export function renderZorbView" + std::to_string(line % 7) + "(fluxCapacitor: number) { return "
              "quokkaGearbox.spinWidget(fluxCapacitor + " + std::to_string(line) + "); }\n";
    write_text(root / "src" / ("module_" + std::to_string(f) + ".ts"), code);
  }
  const auto failed = commit_all(root);
  EXPECT_FALSE(failed) << *failed;
  return root;
}

// Terms screen, project panel: "Choose folder" opens the native folder dialog; the folder typed
// there is a subfolder of a git repository, whose root becomes the project; its terms show with
// their origins while the deep scan's progress runs to its result.
TEST_F(Screens, AProjectFolderChosenInTheDialogShowsItsTermsAndDeepScan) {
  const fs::path project = make_project(fs::path(work_) / "zephyr");
  start({{"deep_scan_enabled", true}});
  open_from_menu("Terms", "Terms");
  ASSERT_TRUE(ui_.step("wait", "push button", "Choose folder"));
  // Everything the panel shows from now on, kept by the page itself so that no state is missed
  // between two reads.
  const Json watching = page().evaluate(R"JS((function () {
    window.__seen = [];
    const note = () => {
      const bar = document.querySelector('[aria-label="Deep scan progress"]');
      const text = bar ? "progress " + bar.getAttribute("aria-valuenow") + " " + bar.parentElement.textContent : "";
      if (text && window.__seen[window.__seen.length - 1] !== text) window.__seen.push(text);
    };
    new MutationObserver(note).observe(document.body, {subtree: true, childList: true, characterData: true, attributes: true});
    return true;
  })())JS").value_or(Json());
  ASSERT_EQ(watching, Json(true));

  ASSERT_TRUE(ui_.step("press", "push button", "Choose folder"));
  ASSERT_TRUE(ui_.step("wait", "*", "Choose a project folder"));
  // A typed "/" opens the dialog's location field, which takes the keys once it has appeared.
  ASSERT_EQ(run({"xdotool", "type", "/"}).status, 0);
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(run({"xdotool", "type", "--delay", "20", (project / "src").string().substr(1)}).status, 0);
  ui_.shot("1-dialog");
  ASSERT_TRUE(ui_.step("press", "push button", "Open"));

  const std::string folder_row =
      "(() => { const r = [...document.querySelectorAll('.v-row')].find(r => r.firstChild.textContent === "
      "'Project folder'); return r ? r.lastChild.firstChild.textContent : null; })()";
  EXPECT_EQ(page_until(folder_row, project.string()), project.string());
  EXPECT_TRUE(eventually([&] { return read_json(settings_file())["project_dir"] == (project / "src").string(); }, 10s))
      << read_file(settings_file());

  const std::string deep_row =
      "(() => { const r = [...document.querySelectorAll('.v-row')].find(r => r.firstChild.textContent === "
      "'Deep scan'); return r ? r.lastChild.textContent : null; })()";
  std::optional<Json> deep;
  EXPECT_TRUE(eventually(
      [&] {
        deep = page().evaluate(deep_row);
        return deep && deep->is_string() && std::regex_match(deep->get<std::string>(), std::regex("[1-9]\\d* terms, just now"));
      },
      60s, 100ms))
      << (deep ? deep->dump() : "nothing") << "\n" << sayo_->log();
  ui_.shot("2-project");

  // The progress was shown while the scan ran: the bar with its label, then gone.
  const Json seen = page().evaluate("window.__seen").value_or(Json());
  ASSERT_TRUE(seen.is_array() && !seen.empty()) << seen.dump();
  for (const auto& s : seen)
    EXPECT_TRUE(std::regex_match(s.get<std::string>(),
                                 std::regex("progress \\d+ (Reading git history|\\d+ files to go|Merging terms)")))
        << s;
  EXPECT_EQ(page().evaluate("document.querySelector('[aria-label=\"Deep scan progress\"]')").value_or(Json()), Json(nullptr));
  RecordProperty("deep_scan_states", seen.dump());

  // The terms, each with where it came from.
  const std::string terms =
      "Object.fromEntries([...document.querySelectorAll('[aria-label=\"Project terms\"] li')].map(li => "
      "[li.querySelector('.v-mono').textContent, li.querySelector('.v-term-actions .v-label').textContent]))";
  const Json shown = page().evaluate("(() => { const b = [...document.querySelectorAll('button')].find(b => "
                                     "b.textContent.startsWith('Show all')); if (b) b.click(); return true; })()")
                         .value_or(Json());
  EXPECT_EQ(shown, Json(true));
  Json origins;
  EXPECT_TRUE(eventually(
      [&] {
        origins = page().evaluate(terms).value_or(Json());
        return origins.is_object() && origins.contains("kubectl") && origins.contains("fluxCapacitor");
      },
      10s))
      << origins.dump(2);
  EXPECT_EQ(origins.value("kubectl", ""), ".sayo-terms");
  EXPECT_EQ(origins.value("QuokkaParser", ""), ".sayo-terms");
  EXPECT_EQ(origins.value("zephyr-widgets", ""), "manifest");
  EXPECT_EQ(origins.value("fastify", ""), "manifest");
  EXPECT_EQ(origins.value("fluxCapacitor", ""), "code");
}

// Terms screen, project panel: each scan switch has its explanation beside it, which opens on
// hover, so a click on the open note is likely. Such clicks leave both switches and
// settings.json as they were; a change made afterwards is saved on its own.
TEST_F(Screens, AClickOnTheOpenNoteOfAScanSwitchLeavesTheSwitchAlone) {
  start();
  const std::string before = read_file(settings_file());
  open_from_menu("Terms", "Terms");
  for (const std::string tip : {"How the project scan works", "How the deep scan works"}) {
    // Also shows that the project scan is still on: its switch alone is left when it is off.
    ASSERT_TRUE(ui_.step("press", "push button", tip));
    ASSERT_TRUE(ui_.step("click-note", "push button", tip));
    ui_.shot("note-" + tip.substr(8, 4));
    // Closed again, so that it does not lie over the next switch.
    if (ui_.states("push button", tip).find("expanded") != std::string::npos) {
      ASSERT_TRUE(ui_.step("press", "push button", tip));
    }
  }
  const std::string project_switch = "Read terms from the project I am working in";
  const std::string deep_switch = "Deep scan: also read the code in the most edited files";
  EXPECT_NE(ui_.states("check box", project_switch).find("checked"), std::string::npos);
  EXPECT_EQ(ui_.states("check box", deep_switch).find("checked"), std::string::npos);
  EXPECT_EQ(read_file(settings_file()), before);

  // The deep scan switched on by hand: once that is saved, a change a click had made would be too.
  ASSERT_TRUE(ui_.step("press", "check box", deep_switch));
  EXPECT_TRUE(eventually([&] { return read_json(settings_file())["deep_scan_enabled"] == true; }, 10s))
      << read_file(settings_file());
  const Json saved = read_json(settings_file());
  EXPECT_EQ(saved["project_scan_enabled"], true) << saved.dump(2);
  EXPECT_EQ(saved["api_base_url"], service_.base_url()) << saved.dump(2);
  EXPECT_NE(ui_.states("check box", project_switch).find("checked"), std::string::npos);
}

}  // namespace
}  // namespace sayo::e2e
