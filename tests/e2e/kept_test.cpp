// Recordings that were not sent, in the real program on the private session of scripts/e2e-env:
// one whose upload was cut short by a killed process is on the home screen after a restart and
// "Try again" delivers it; three failed dictations are delivered together by one "Try again",
// and stay within reach ("Sent again", "Copy text") after a dictation replaces the clipboard.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>

#include "build_config.hpp"
#include "e2e/session.hpp"
#include "e2e/team.hpp"
#include "e2e/ui.hpp"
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

Json transcribed(const std::string& text) {
  return {{"transcript", text}, {"duration_seconds", 8}, {"session_id", ""},     {"chunk_index", 0},
          {"chunk_total", 1},   {"tier", "free"},        {"used_grace", false}, {"balance_cents", 0},
          {"remaining_free_seconds", 1700}};
}

class Kept : public ::testing::Test {
 protected:
  void SetUp() override {
    if (env("SAYO_E2E_ENV") != "1") GTEST_FAIL() << "runs inside scripts/e2e-env (CTest starts it so)";
    const std::string token = env("SAYO_E2E_TOKEN");
    ASSERT_FALSE(token.empty());
    speech48_ = read_f32(env("SAYO_E2E_SPEECH"));
    fake::FakeUser user;
    user.email = kEmail;
    user.password = "not used";
    user.name = "Zoë Tester";
    service_.model().add_user(user);
    with_team(service_, kEmail);  // the home screen is a team member's
    service_.model().add_token(kEmail, token);
    write_text(fs::path(env("XDG_CONFIG_HOME")) / "sayo" / "settings.json",
               Json{{"api_base_url", service_.base_url()}}.dump(2));
    kept_ = fs::path(env("XDG_DATA_HOME")) / "app.sayo.desktop" / "kept";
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

  void start() {
    inspector_port_ = free_port();
    const fs::path artifacts = fs::path(build::kBinaryDir) / "tests" / "e2e" / "artifacts" / "kept";
    fs::create_directories(artifacts);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    start_logged(sayo_, *tray_, artifacts / (std::string(info->name()) + "-" + std::to_string(++starts_) + ".log"),
                 inspector_port_);
    ASSERT_GT(sayo_->pid(), 0);
    const auto not_ready = wait_ready(*sayo_, *tray_);
    ASSERT_FALSE(not_ready) << *not_ready;
  }

  static void press_hotkey() { ASSERT_EQ(run({"xdotool", "key", "--clearmodifiers", "ctrl+shift+semicolon"}).status, 0); }

  // Press, speak for eight seconds, press: as a user dictates.
  void dictate() {
    if (probe_) {
      ASSERT_EQ(run({"xdotool", "windowactivate", "--sync", std::to_string(probe_->window())}).status, 0);
    }
    tray_->clear_tooltips();
    press_hotkey();
    ASSERT_TRUE(eventually([&] { return tray_->tooltip() == kRecordingTip; }, 20s, 5ms)) << sayo_->log();
    feeder_->play(speech48_);
    std::this_thread::sleep_for(8s);
    press_hotkey();
  }

  // The kept recordings' folders with a record, as the next start reads them.
  std::vector<fs::path> kept_folders() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(kept_, ec), end; !ec && it != end; it.increment(ec))
      if (!it->path().filename().string().starts_with('.') && fs::exists(it->path() / "record.json"))
        out.push_back(it->path());
    return out;
  }

  std::string clipboard() const {
    return run({"xclip", "-o", "-selection", "clipboard", "-target", "UTF8_STRING"}, 10s).out;
  }

  // What the review window's text area holds.
  std::string review_text() {
    Inspector page(inspector_port_);
    if (!page.connect_window("review", 30s)) return "<no review page>";
    // Before the page has drawn its text area there is no value yet: that reads as empty.
    const auto value = page.evaluate("(document.querySelector('textarea') || {}).value");
    return value && value->is_string() ? value->get<std::string>() : "";
  }

  // The home screen's lines about kept recordings, as the page shows them (their texts run
  // together: "Recordings not sent: 1 recording was not sentTry againDiscard").
  std::string home_lines() {
    Inspector main(inspector_port_);
    if (!main.connect_window("main", 30s)) return "<no main page>";
    auto text = main.evaluate(
        "Array.from(document.querySelectorAll('[role=status][aria-label]')).map((e) => e.getAttribute('aria-label')"
        " + ': ' + e.textContent).join(' | ')");
    return text && text->is_string() ? text->get<std::string>() : "";
  }

  // The main window, as a user opens it from the tray.
  void open_main_window() { ASSERT_TRUE(tray_->click_menu("Settings")); }

  FakeService service_;
  std::vector<float> speech48_;
  fs::path kept_;
  int inspector_port_ = 0;
  int starts_ = 0;
  std::optional<TrayHost> tray_;
  std::optional<Feeder> feeder_;
  std::optional<SayoProcess> sayo_;
  std::optional<paste::test::Probe> probe_;
};

// Killed (SIGKILL: nothing of Sayo runs on the way out) while its upload waits for the service:
// the recording is in the kept folder already, and after a restart the home screen shows it and
// Try again sends it with its own session id and delivers the transcript, which outlives a quit.
TEST_F(Kept, AKillDuringTheUploadLosesNothingAndTryAgainDeliversItAfterARestart) {
  service_.set_reply("POST", "/api/transcribe", Reply::json(200, transcribed("never seen")).after(120s));
  start();
  dictate();
  const auto first = service_.wait_for_request("POST", "/api/transcribe", 60s);
  ASSERT_TRUE(first) << sayo_->log();
  const std::string session = first->header("X-Session-Id").value_or("");
  const auto children = sayo_->descendants();
  ASSERT_EQ(::kill(sayo_->pid(), SIGKILL), 0);
  EXPECT_EQ(sayo_->wait(20s), 128 + SIGKILL);
  sayo_->stop();  // its web processes
  sayo_.reset();

  const auto folders = kept_folders();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].filename(), session);
  EXPECT_EQ(read_file(folders[0] / (session + "-0.mp3")), first->part("audio")->data);

  const std::string said = "Said just before Sayo was killed.";
  service_.clear_replies();
  service_.set_reply("POST", "/api/transcribe", Reply::json(200, transcribed(said)));
  start();
  open_main_window();
  EXPECT_TRUE(eventually([&] { return home_lines() == "Recordings not sent: 1 recording was not sentTry againDiscard"; }, 30s))
      << home_lines();
  Ui ui("kept");
  ASSERT_TRUE(ui.step("press", "push button", "Try again", 30)) << sayo_->log();

  ASSERT_TRUE(eventually([&] { return service_.requests("POST", "/api/transcribe").size() == 2; }, 30s)) << sayo_->log();
  const auto again = service_.requests("POST", "/api/transcribe").back();
  EXPECT_EQ(again.header("X-Session-Id"), session);
  EXPECT_EQ(again.part("audio")->data, first->part("audio")->data);
  EXPECT_TRUE(eventually([&] { return clipboard() == said; }, 20s)) << clipboard();
  EXPECT_TRUE(eventually([&] { return review_text() == said; }, 20s));
  EXPECT_TRUE(eventually([&] { return kept_folders().empty(); }, 10s));
  EXPECT_TRUE(eventually([&] { return home_lines() == "Sent again: Sent againCopy textDismiss"; }, 20s))
      << home_lines();
  ui.shot("delivered");

  // A quit before the user has seen it (the clipboard and the review window go with Sayo): the
  // next start still offers it, and Copy text brings it back.
  sayo_->stop();
  sayo_.reset();
  start();
  open_main_window();
  EXPECT_TRUE(eventually([&] { return home_lines() == "Sent again: Sent againCopy textDismiss"; }, 30s))
      << home_lines();
  ASSERT_TRUE(ui.step("press", "push button", "Copy text", 30)) << home_lines();
  EXPECT_TRUE(eventually([&] { return clipboard() == said; }, 20s)) << clipboard();
  EXPECT_TRUE(eventually([&] { return home_lines().empty(); }, 20s)) << home_lines();
}

// Three dictations while the service refuses them, then one Try again: every transcript reaches
// the clipboard and the review window, oldest first, a blank line between them. A dictation
// afterwards replaces both; "Copy text" on the home screen brings the three back.
TEST_F(Kept, ThreeFailedDictationsAreAllDeliveredByOneTryAgain) {
  service_.set_reply("POST", "/api/transcribe", Reply::json(422, R"({"errors":{"audio":["unreadable"]}})"));
  start();
  probe_.emplace(SAYO_PROBE_WINDOW);
  ASSERT_TRUE(probe_->ready()) << "the probe window did not come up focused";
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE("dictation " + std::to_string(i));
    dictate();
    ASSERT_TRUE(eventually([&] { return kept_folders().size() == static_cast<std::size_t>(i); }, 60s)) << sayo_->log();
    ASSERT_TRUE(eventually([&] { return tray_->tooltip() == kIdleTip; }, 20s));
    // Kept a second apart at the least, so their order is known.
    std::this_thread::sleep_for(1100ms);
  }
  EXPECT_EQ(probe_->text(), "") << "nothing was typed";

  const std::vector<std::string> texts = {"The first thing I said.", "The second thing I said.", "The third thing I said."};
  service_.clear_replies();
  for (const auto& text : texts) service_.enqueue("POST", "/api/transcribe", Reply::json(200, transcribed(text)));
  service_.enqueue("POST", "/api/transcribe", Reply::json(200, transcribed("A new dictation.")));
  // The last failure's toast offers a Try again of its own; the home screen's is the one meant.
  {
    Inspector toast(inspector_port_);
    ASSERT_TRUE(toast.connect_window("toast", 30s));
    ASSERT_TRUE(eventually([&] { return toast.evaluate("!document.querySelector('[data-toast-body]')") == Json(true); },
                           40s));
  }
  open_main_window();
  EXPECT_TRUE(eventually([&] { return home_lines() == "Recordings not sent: 3 recordings were not sentTry againDiscard"; }, 30s))
      << home_lines();
  Ui ui("kept");
  ASSERT_TRUE(ui.step("press", "push button", "Try again", 30)) << sayo_->log();

  const std::string all = texts[0] + "\n\n" + texts[1] + "\n\n" + texts[2];
  EXPECT_TRUE(eventually([&] { return clipboard() == all; }, 60s)) << clipboard() << "\n" << sayo_->log();
  EXPECT_TRUE(eventually([&] { return review_text() == all; }, 20s)) << review_text();
  EXPECT_TRUE(eventually([&] { return kept_folders().empty(); }, 10s));
  ui.shot("delivered");

  // A new dictation takes the clipboard; the three are still reachable.
  dictate();
  EXPECT_EQ(probe_->wait_for("A new dictation.", 60s), "A new dictation.");
  EXPECT_TRUE(eventually([&] { return clipboard() == "A new dictation."; }, 20s)) << clipboard();
  open_main_window();
  ASSERT_TRUE(ui.step("press", "push button", "Copy text", 30)) << home_lines();
  EXPECT_TRUE(eventually([&] { return clipboard() == all; }, 20s)) << clipboard();
  EXPECT_TRUE(eventually([&] { return review_text() == all; }, 20s)) << review_text();
  EXPECT_TRUE(eventually([&] { return home_lines().empty(); }, 20s)) << home_lines();
  for (const auto& line : parse_log(sayo_->log())) {
    for (const auto& text : texts) EXPECT_EQ(line.raw.find(text), std::string::npos) << "a transcript was logged";
  }
}

}  // namespace
}  // namespace sayo::e2e
