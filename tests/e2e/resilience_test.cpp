// What the real program does when things go wrong around it, on the private session of
// scripts/e2e-env: the microphone unplugged mid-recording, the session's signals (one while a
// long text is being typed), and a keyring that is locked at start-up and prompts.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>

#include "build_config.hpp"
#include "e2e/session.hpp"
#include "fake_service/fake_service.hpp"
#include "paste/probe.hpp"

namespace sayo::e2e {
namespace {

namespace fs = std::filesystem;
using fake::FakeService;
using fake::Reply;

constexpr std::string_view kEmail = "zoe@example.com";
const std::string kRecordingTip = "Sayo \u2014 recording";
const std::string kIdleTip = "Sayo \u2014 idle";
// Full of characters the keyboard layout lacks, each typed through a spare keycode the typist
// borrows, so typing it takes a while and changes the keymap all along.
const std::string kForeign =
    "Ça marche: déjà vu at 9 o'clock… naïve café, 東京 ✓ and 50 € left. Über-größe Ärger: Ñandú, façade, "
    "Øresund, Šibenik, Łódź, Kraków, Ísafjörður, São Paulo, Mäkelä, Čapek, Dvořák, Erdős, Ångström "
    "« guillemets » ‘quotes’ “double” ½ ¾ ± × ÷ µ ° ¶ § ¿ ¡ — fin. ";

Json transcribed(const std::string& text, int seconds) {
  return {{"transcript", text}, {"duration_seconds", seconds}, {"session_id", ""},     {"chunk_index", 0},
          {"chunk_total", 1},   {"tier", "free"},             {"used_grace", false}, {"balance_cents", 0},
          {"remaining_free_seconds", 1784}};
}

bool in_order(const std::vector<std::string>& seen, const std::vector<std::string>& wanted) {
  std::size_t next = 0;
  for (const auto& s : seen)
    if (next < wanted.size() && s == wanted[next]) ++next;
  return next == wanted.size();
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += "[" + i + "] ";
  return out;
}

// The lines of `after` (xmodmap -pke) that differ from `before`.
std::vector<std::string> keymap_changes(const std::string& before, const std::string& after) {
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    std::size_t begin = 0;
    while (begin < text.size()) {
      const std::size_t end = std::min(text.find('\n', begin), text.size());
      out.push_back(text.substr(begin, end - begin));
      begin = end + 1;
    }
    return out;
  };
  const auto old_lines = lines(before);
  const auto new_lines = lines(after);
  std::vector<std::string> changed;
  for (std::size_t i = 0; i < std::max(old_lines.size(), new_lines.size()); ++i) {
    const std::string was = i < old_lines.size() ? old_lines[i] : "";
    const std::string is = i < new_lines.size() ? new_lines[i] : "";
    if (was != is) changed.push_back(was + " -> " + is);
  }
  return changed;
}

class Resilience : public ::testing::Test {
 protected:
  void SetUp() override {
    if (env("SAYO_E2E_ENV") != "1") GTEST_FAIL() << "runs inside scripts/e2e-env (CTest starts it so)";
    token_ = env("SAYO_E2E_TOKEN");
    ASSERT_FALSE(token_.empty());
    speech48_ = read_f32(env("SAYO_E2E_SPEECH"));
    fake::FakeUser user;
    user.email = kEmail;
    user.password = "not used";
    user.name = "Zoë Tester";
    service_.model().add_user(user);
    service_.model().add_token(kEmail, token_);
    write_text(fs::path(env("XDG_CONFIG_HOME")) / "sayo" / "settings.json",
               Json{{"api_base_url", service_.base_url()}}.dump(2));
    artifacts_ = fs::path(build::kBinaryDir) / "tests" / "e2e" / "artifacts" / "resilience";
    fs::create_directories(artifacts_);
    tray_.emplace();
    feeder_.emplace(env("SAYO_PULSE_FIFO"));
    ASSERT_TRUE(feeder_->running()) << "cannot write the virtual microphone";
  }

  void TearDown() override {
    probe_.reset();
    if (sayo_) sayo_->stop();
    sayo_.reset();
    feeder_.reset();
    tray_.reset();
  }

  // Starts the program; with `signed_in`, waits until it is ready as a user finds it.
  void start(bool signed_in = true) {
    inspector_port_ = free_port();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    start_logged(sayo_, *tray_, artifacts_ / (std::string(info->name()) + "-" + std::to_string(++starts_) + ".log"),
                 inspector_port_);
    ASSERT_GT(sayo_->pid(), 0);
    if (signed_in) {
      const auto not_ready = wait_ready(*sayo_, *tray_);
      ASSERT_FALSE(not_ready) << *not_ready;
    }
  }

  void focus_probe() {
    probe_.emplace(SAYO_PROBE_WINDOW);
    ASSERT_TRUE(probe_->ready()) << "the probe window did not come up focused";
  }

  static void press_hotkey() { ASSERT_EQ(run({"xdotool", "key", "--clearmodifiers", "ctrl+shift+semicolon"}).status, 0); }

  // Presses the hotkey and waits until the tray shows the recording.
  void begin_recording() {
    tray_->clear_tooltips();
    press_hotkey();
    ASSERT_TRUE(eventually([&] { return tray_->tooltip() == kRecordingTip; }, 20s, 5ms))
        << "no recording; tooltips " << joined(tray_->tooltips()) << "\n" << sayo_->log();
    feeder_->play(speech48_);
  }

  bool logged(std::string_view message, std::chrono::milliseconds timeout = 30s) {
    return sayo_->wait_for_line([&](const LogLine& l) { return l.message == message; }, timeout).has_value();
  }

  // The program ends with status 0 and leaves none of its processes behind.
  void expect_clean_exit(const std::vector<pid_t>& children) {
    EXPECT_EQ(sayo_->wait(30s), 0) << sayo_->log();
    EXPECT_TRUE(eventually(
        [&] { return std::none_of(children.begin(), children.end(), [](pid_t p) { return ::kill(p, 0) == 0; }); },
        10s))
        << "processes outlived the program";
  }

  // Replaces the keyring daemon with one that has not been given the password: the collection
  // holding the token is locked, and reading it asks the user through an unlock prompt.
  void lock_keyring() {
    const auto replaced = run({"env", "XDG_RUNTIME_DIR=" + env("SAYO_E2E_DIR") + "/keyring-run",
                               "gnome-keyring-daemon", "--replace", "--daemonize", "--components=secrets"});
    ASSERT_EQ(replaced.status, 0) << replaced.out;
  }

  static std::string prompt_window() {
    const auto found = run({"xdotool", "search", "--onlyvisible", "--name", "^Unlock"});
    return found.out.substr(0, found.out.find('\n'));
  }

  FakeService service_;
  std::string token_;
  std::vector<float> speech48_;
  fs::path artifacts_;
  int inspector_port_ = 0;
  int starts_ = 0;
  std::optional<TrayHost> tray_;
  std::optional<Feeder> feeder_;
  std::optional<SayoProcess> sayo_;
  std::optional<paste::test::Probe> probe_;
};

// The microphone unplugged six seconds into a recording: the recording ends there by itself
// (the tray leaves "recording" without a second press), the user is told in an audio error, and
// the six seconds are uploaded, transcribed and typed.
TEST_F(Resilience, MicrophoneUnpluggedMidRecordingIsTranscribedUpToThatPoint) {
  const std::string said = "Said before the microphone went away.";
  service_.enqueue("POST", "/api/transcribe", Reply::json(200, transcribed(said, 6)));
  start();
  focus_probe();
  Inspector page(inspector_port_);
  ASSERT_TRUE(page.connect_window("main", 30s)) << "no main page";
  ASSERT_EQ(page.evaluate("(function () { window.__toasts = [];"
                          " window.__sayo.listen('toast-shown', function (e) { window.__toasts.push(e.payload); });"
                          " return true; })()"),
            Json(true));

  begin_recording();
  std::this_thread::sleep_for(6s);
  const auto unplugged = run({"pactl", "unload-module", "module-pipe-source"});
  ASSERT_EQ(unplugged.status, 0) << unplugged.out;

  EXPECT_TRUE(eventually([&] { return tray_->tooltip() != kRecordingTip; }, 10s, 5ms))
      << "still recording after the microphone went; tooltips " << joined(tray_->tooltips());
  EXPECT_EQ(probe_->wait_for(said, 60s), said);
  EXPECT_TRUE(eventually([&] { return tray_->tooltip() == kIdleTip; }, 20s, 5ms)) << joined(tray_->tooltips());
  // The tray host reads the tooltip when it gets round to it, so a short state (a loopback
  // upload) may pass unseen; the typed text above shows the recording went on to be transcribed.
  EXPECT_TRUE(in_order(tray_->tooltips(), {kRecordingTip, kIdleTip})) << joined(tray_->tooltips());
  EXPECT_TRUE(logged("microphone lost, transcribing what was recorded", 1s)) << sayo_->log();

  const auto uploads = service_.requests("POST", "/api/transcribe");
  ASSERT_EQ(uploads.size(), 1u);
  const auto* audio = uploads[0].part("audio");
  ASSERT_TRUE(audio);
  const Decoded decoded = decode_mp3(audio->data);
  ASSERT_TRUE(decoded.error.empty()) << decoded.error;
  const double seconds = static_cast<double>(decoded.samples.size()) / 16000.0;
  EXPECT_GT(seconds, 5.0);
  EXPECT_LT(seconds, 7.5);

  // The page told the user first that the microphone went, then that the transcript is there.
  std::optional<Json> toasts;
  EXPECT_TRUE(eventually(
      [&] {
        toasts = page.evaluate("window.__toasts");
        return toasts && toasts->is_array() && toasts->size() >= 2;
      },
      10s));
  ASSERT_TRUE(toasts && toasts->size() >= 2) << (toasts ? toasts->dump() : "nothing");
  SCOPED_TRACE(toasts->dump());
  EXPECT_EQ((*toasts)[0]["level"], "error");
  const std::string body = (*toasts)[0]["body"];
  EXPECT_TRUE(body.starts_with("The microphone went away")) << body;
  EXPECT_NE(body.find("What was recorded until then is being transcribed."), std::string::npos) << body;
  EXPECT_EQ((*toasts)[1]["title"], "Transcription ready");
}

// SIGTERM (a logout), SIGINT (Ctrl+C) and SIGHUP (a closed terminal) end the program as the
// tray's Quit does: status 0, no process left. SIGTERM comes while a long transcript is being
// typed with borrowed keycodes: they are all given back, so the keymap is as it was. SIGINT
// comes while recording and SIGHUP while the upload waits for the service: either recording is
// kept as interrupted, not sent, for the next start.
TEST_F(Resilience, SignalsQuitAsTheTraysQuitDoesKeepTheRecordingAndGiveBorrowedKeysBack) {
  enum class During { typing, recording, uploading };
  struct Case {
    const char* name;
    int signal;
    During during;
  };
  const Case cases[] = {{"SIGTERM while typing", SIGTERM, During::typing},
                        {"SIGINT while recording", SIGINT, During::recording},
                        {"SIGHUP while uploading", SIGHUP, During::uploading}};
  const fs::path kept = fs::path(env("XDG_DATA_HOME")) / "app.sayo.desktop" / "kept";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove_all(kept, ignored);
    service_.clear_replies();
    service_.clear_requests();
    std::string text;
    for (int i = 0; i < 12; ++i) text += kForeign;
    if (c.during == During::typing) service_.enqueue("POST", "/api/transcribe", Reply::json(200, transcribed(text, 6)));
    if (c.during == During::uploading)
      service_.set_reply("POST", "/api/transcribe", Reply::json(200, transcribed("never seen", 6)).after(120s));
    start();
    std::vector<pid_t> children;
    EXPECT_TRUE(eventually([&] { return !(children = sayo_->descendants()).empty(); }, 30s)) << "no web processes seen";
    switch (c.during) {
      case During::typing: {
        focus_probe();
        const std::string keymap = run({"xmodmap", "-pke"}).out;
        ASSERT_FALSE(keymap.empty());
        begin_recording();
        std::this_thread::sleep_for(5500ms);
        press_hotkey();
        // Once a spare keycode carries a borrowed character, the signal comes.
        ASSERT_TRUE(eventually([&] { return run({"xmodmap", "-pke"}).out != keymap; }, 60s, 10ms))
            << "typing never borrowed a keycode\n" << sayo_->log();
        ASSERT_EQ(::kill(sayo_->pid(), c.signal), 0);
        expect_clean_exit(children);
        const auto left_bound = keymap_changes(keymap, run({"xmodmap", "-pke"}).out);
        EXPECT_TRUE(left_bound.empty()) << "borrowed keycodes were left bound: " << joined(left_bound);
        RecordProperty("typed_before_the_signal", std::to_string(probe_->text().size()));
        probe_.reset();
        break;
      }
      case During::recording:
        begin_recording();
        std::this_thread::sleep_for(6s);
        ASSERT_EQ(::kill(sayo_->pid(), c.signal), 0);
        expect_clean_exit(children);
        EXPECT_TRUE(service_.requests("POST", "/api/transcribe").empty()) << "sent on the way out";
        break;
      case During::uploading:
        begin_recording();
        std::this_thread::sleep_for(6s);
        press_hotkey();
        ASSERT_TRUE(service_.wait_for_request("POST", "/api/transcribe", 60s)) << sayo_->log();
        ASSERT_EQ(::kill(sayo_->pid(), c.signal), 0);
        expect_clean_exit(children);
        break;
    }
    if (c.during != During::typing) {
      std::vector<fs::path> folders;
      for (fs::directory_iterator it(kept, ignored), end; !ignored && it != end; it.increment(ignored))
        folders.push_back(it->path());
      ASSERT_EQ(folders.size(), 1u) << sayo_->log();
      const Json record = Json::parse(read_file(folders[0] / "record.json"), nullptr, false);
      EXPECT_EQ(record["error"]["kind"], "interrupted") << record.dump();
      const auto audio = read_file(folders[0] / (folders[0].filename().string() + "-0.mp3"));
      const Decoded decoded = decode_mp3(audio);
      ASSERT_TRUE(decoded.error.empty()) << decoded.error;
      EXPECT_GT(static_cast<double>(decoded.samples.size()) / 16000.0, 5.0) << "the whole recording";
    }
    sayo_.reset();
  }
}

// A keyring whose collection is locked prompts for its password when the token is read. The
// tray and the hotkey come up while the prompt waits; the sign-in follows once it is answered.
// Cancelled, Sayo starts signed out and says why.
TEST_F(Resilience, LockedKeyringPromptsWithoutHoldingUpStartUp) {
  for (bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "prompt answered" : "prompt cancelled");
    service_.clear_requests();
    lock_keyring();
    start(false);
    ASSERT_TRUE(logged("global hotkey registered", 60s)) << sayo_->log();
    ASSERT_TRUE(eventually([&] { return tray_->item().has_value(); }, 30s)) << "the tray icon never registered";
    std::string prompt;
    ASSERT_TRUE(eventually([&] { return !(prompt = prompt_window()).empty(); }, 30s)) << "no unlock prompt";
    // Everything above came while the prompt was up: nothing waited for it.
    EXPECT_FALSE(logged("sign-in restore finished", 0ms));
    EXPECT_EQ(service_.requests("GET", "/api/me").size(), 0u);

    ASSERT_EQ(run({"xdotool", "windowactivate", "--sync", prompt}).status, 0);
    if (answered) {
      ASSERT_EQ(run({"xdotool", "type", "throwaway"}).status, 0);
      ASSERT_EQ(run({"xdotool", "key", "Return"}).status, 0);
      EXPECT_TRUE(logged("hydrated account from stored token")) << sayo_->log();
      Inspector page(inspector_port_);
      ASSERT_TRUE(page.connect_window("main", 30s)) << "no main page";
      EXPECT_EQ(page_call(page, "get_account", Json::object())["value"]["user"]["email"], kEmail);
    } else {
      ASSERT_EQ(run({"xdotool", "key", "Escape"}).status, 0);
      ASSERT_TRUE(logged("keyring stayed locked, starting signed out")) << sayo_->log();
      Inspector page(inspector_port_);
      ASSERT_TRUE(page.connect_window("main", 30s)) << "no main page";
      EXPECT_EQ(page_call(page, "get_account", Json::object())["value"], nullptr);
      std::optional<Json> toast;
      EXPECT_TRUE(eventually(
          [&] {
            toast = page_call(page, "get_latest_toast", Json::object())["value"];
            return toast && toast->is_object() && (*toast)["title"] == "Signed out";
          },
          10s))
          << (toast ? toast->dump() : "no toast");
      EXPECT_EQ(service_.requests("GET", "/api/me").size(), 0u);
    }
    sayo_->stop();
    sayo_.reset();
  }
}

}  // namespace
}  // namespace sayo::e2e
