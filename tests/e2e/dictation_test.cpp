// One whole dictation in the real program, as a user makes it, twice in a row, on the private
// session of scripts/e2e-env: the hotkey pressed with xdotool, speech fed to the virtual
// microphone, the upload received by the loopback fake service, the transcript typed into a
// probe window, copied to the clipboard and shown for review, and the tray following along.
// Also the dictionary and project commands called from the main page through the real bridge.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>

#include "build_config.hpp"
#include "e2e/session.hpp"
#include "e2e/ui.hpp"
#include "fake_service/fake_service.hpp"
#include "lib/version.hpp"
#include "paste/probe.hpp"

namespace sayo::e2e {
namespace {

namespace fs = std::filesystem;
using fake::FakeService;
using fake::RecordedRequest;
using fake::Reply;

constexpr std::string_view kEmail = "zoe@example.com";
constexpr std::string_view kModel = "whisper-large-v3";
const std::string kRecordingTip = "Sayo \u2014 recording";
const std::string kIdleTip = "Sayo \u2014 idle";
// Both are full of characters missing from the keyboard layout, each typed through a keymap
// change the focused window must catch up with, so the typing state lasts long enough for the
// tray to be read in it.
const std::string kTranscripts[] = {
    "Ça marche: the quarterly report for zephyr-widgets is ready \u2014 send it to Zoë before noon, "
    "déjà vu at 9 o'clock… naïve café, 東京 ✓ and 50 € left. Über-größe Ärger: Ñandú, façade, "
    "Øresund, Šibenik, Łódź, Kraków, Ísafjörður, São Paulo, Mäkelä, Čapek, Dvořák, Erdős, "
    "Ångström « guillemets » ‘quotes’ “double” ½ ¾ ± × ÷ µ ° ¶ § ¿ ¡ — fin.",
    "Second take: Grüße aus München; the QuokkaParser ships on Friday! Señora Müller’s café "
    "crème brûlée costs 4½ €, Åsa’s smørrebrød 7 kr, Jürgen’s Schönheit — très élégant, n’est-ce pas?",
};
// A small project: a terms file, a package manifest, a few folders and some code, committed to
// git.
fs::path make_project(const fs::path& root) {
  write_text(root / ".sayo-terms", "# names the team says\nkube control | cube control = kubectl\nQuokkaParser\n");
  write_text(root / "package.json",
             R"({"name": "zephyr-widgets", "version": "1.0.0", "dependencies": {"fastify": "^4.0.0"}})");
  write_text(root / "src" / "flux_capacitor" / "index.ts",
             "export const speed = 88;\nexport function renderZorbView() { return speed; }\n");
  write_text(root / "src" / "Gearbox" / "README.md", "gears\n");
  const auto failed = commit_all(root);
  EXPECT_FALSE(failed) << *failed;
  return root;
}

// Whether `seen` holds `wanted` in this order (other entries may come between).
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

class Dictation : public ::testing::Test {
 protected:
  void SetUp() override {
    if (env("SAYO_E2E_ENV") != "1") GTEST_FAIL() << "runs inside scripts/e2e-env (CTest starts it so)";
    token_ = env("SAYO_E2E_TOKEN");
    work_ = env("SAYO_E2E_DIR");
    ASSERT_FALSE(token_.empty());
    speech48_ = read_f32(env("SAYO_E2E_SPEECH"));
    speech16_ = read_f32(env("SAYO_E2E_SPEECH_16K"));
    ASSERT_EQ(speech48_.size(), 8u * 48000 * 2);
    artifacts_ = fs::path(build::kBinaryDir) / "tests" / "e2e" / "artifacts";
    fs::create_directories(artifacts_);

    // The scripted account, known to the service by the token the keyring holds.
    fake::FakeUser user;
    user.email = kEmail;
    user.password = "not used";
    user.name = "Zoë Tester";
    service_.model().add_user(user);
    service_.model().add_token(kEmail, token_);
    // The transcription replies come after a pause, as the real service's would.
    for (const auto& text : kTranscripts) {
      const Json body = {{"transcript", text},  {"duration_seconds", 8}, {"session_id", ""},
                         {"chunk_index", 0},     {"chunk_total", 1},      {"tier", "free"},
                         {"used_grace", false},  {"balance_cents", 0},    {"remaining_free_seconds", 1784}};
      service_.enqueue("POST", "/api/transcribe", Reply::json(200, body).after(1500ms));
    }

    project_ = make_project(fs::path(work_) / "project");
    const Json settings = {{"api_base_url", service_.base_url()},
                           {"project_dir", project_.string()},
                           {"model", kModel},
                           {"deep_scan_enabled", true}};
    write_text(fs::path(env("XDG_CONFIG_HOME")) / "sayo" / "settings.json", settings.dump(2));
    tmp_ = fs::path(env("XDG_DATA_HOME")) / "app.sayo.desktop" / "tmp";

    tray_.emplace();
    feeder_.emplace(env("SAYO_PULSE_FIFO"));
    ASSERT_TRUE(feeder_->running()) << "cannot write the virtual microphone";

    inspector_port_ = free_port();
    log_file_ = fs::path(work_) / "sayo.log";
    sayo_.emplace(log_file_, std::vector<std::pair<std::string, std::string>>{
                                 {"SAYO_LOG", "debug"},
                                 {"WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:" + std::to_string(inspector_port_)}});
    ASSERT_GT(sayo_->pid(), 0);
    const auto not_ready = wait_ready(*sayo_, *tray_);
    ASSERT_FALSE(not_ready) << *not_ready;
    // The deep scan of the project's code runs at start-up, on its own thread.
    ASSERT_TRUE(sayo_->wait_for_line([](const LogLine& l) { return l.message == "deep scan finished"; }, 30s))
        << sayo_->log();

    probe_.emplace(SAYO_PROBE_WINDOW);
    ASSERT_TRUE(probe_->ready()) << "the probe window did not come up focused";
  }

  void TearDown() override {
    probe_.reset();
    if (sayo_) {
      // Keep the log beside the screenshots: it is what tells a failure apart.
      fs::copy_file(log_file_, artifacts_ / "sayo.log", fs::copy_options::overwrite_existing);
      sayo_->stop();
    }
    sayo_.reset();
    feeder_.reset();
    tray_.reset();
  }

  static void press_hotkey() {
    const auto done = run({"xdotool", "key", "--clearmodifiers", "ctrl+shift+semicolon"});
    ASSERT_EQ(done.status, 0);
  }
  // Half of a press: the chord goes down, or comes up.
  static void hotkey_edge(const char* xdotool_command) {
    const auto done = run({"xdotool", xdotool_command, "ctrl+shift+semicolon"});
    ASSERT_EQ(done.status, 0);
  }

  // How a dictation is started and ended: press, speak, press; or hold while speaking, release.
  enum class Gesture { tap, hold };

  // One dictation: press, speak for eight seconds, press (or hold the chord down for those eight
  // seconds and let go); answers the upload it made.
  std::optional<RecordedRequest> dictate(int index, std::size_t& log_mark, Gesture gesture = Gesture::tap) {
    gesture_ = gesture;
    const auto uploads_before = service_.requests("POST", "/api/transcribe").size();
    log_mark = sayo_->lines().size();
    tray_->clear_tooltips();
    probe_->clear();
    const auto activated = run({"xdotool", "windowactivate", "--sync", std::to_string(probe_->window())});
    EXPECT_EQ(activated.status, 0);

    if (gesture == Gesture::hold) hotkey_edge("keydown");
    else press_hotkey();
    if (!eventually([&] { return tray_->tooltip() == kRecordingTip; }, 20s, 5ms)) {
      if (gesture == Gesture::hold) hotkey_edge("keyup");
      ADD_FAILURE() << "no recording state; tooltips " << joined(tray_->tooltips()) << "\n" << sayo_->log();
      return std::nullopt;
    }
    feeder_->play(speech48_);
    // The one fixed wait: the length of the recording itself.
    std::this_thread::sleep_for(8s);
    if (gesture == Gesture::hold) hotkey_edge("keyup");
    else press_hotkey();

    const std::string& expected = kTranscripts[index];
    EXPECT_EQ(probe_->wait_for(expected, 60s), expected) << "typed text of dictation " << index;
    EXPECT_TRUE(eventually([&] { return tray_->tooltip() == kIdleTip; }, 20s, 5ms))
        << "tooltips " << joined(tray_->tooltips());
    const auto uploads = service_.requests("POST", "/api/transcribe");
    EXPECT_EQ(uploads.size(), uploads_before + 1) << "one upload per dictation";
    if (uploads.size() <= uploads_before) return std::nullopt;
    return uploads[uploads_before];
  }

  // The recording's length in frames of the microphone's feed, given where the speech begins in
  // it (`lag`, at 16 kHz): it began that far before the clip, and it ended somewhere between the
  // edge that ended it (the second press, or the release of a hold) and the move to encoding.
  // Counting written frames, not wall-clock time, keeps this exact when the feed falls behind
  // and catches up under load.
  struct Span {
    double shortest = 0;
    double longest = 0;
  };
  std::optional<Span> recorded_span(std::size_t log_mark, long lag) {
    const auto lines = sayo_->lines();
    std::optional<LogLine> pressed, encoding;
    const bool held = gesture_ == Gesture::hold;
    const char* ending_edge = held ? "Released" : "Pressed";
    int edges = 0;
    for (std::size_t i = log_mark; i < lines.size(); ++i) {
      const auto& l = lines[i];
      if (l.message == "hotkey event received" && l.fields.find(ending_edge) != std::string::npos &&
          ++edges == (held ? 1 : 2))
        pressed = l;
      if (!encoding && l.message == "state transition" && l.fields.find("to=Encoding") != std::string::npos)
        encoding = l;
    }
    const auto clip = feeder_->clip_start();
    if (!pressed || !encoding || !clip) return std::nullopt;
    const double first = static_cast<double>(*clip) - 3.0 * static_cast<double>(lag);
    auto seconds = [&](const LogLine& end) {
      return (static_cast<double>(feeder_->frames_written_by(end.time)) - first) / 48000.0;
    };
    return Span{seconds(*pressed), seconds(*encoding)};
  }

  void check_upload(const RecordedRequest& upload, std::size_t log_mark, int index) {
    SCOPED_TRACE("upload of dictation " + std::to_string(index));
    EXPECT_EQ(upload.header("Authorization"), "Bearer " + token_);
    EXPECT_EQ(upload.header("Accept"), "application/json");
    EXPECT_EQ(upload.header("User-Agent"), std::string(sayo::kUserAgent));
    const std::string session = upload.header("X-Session-Id").value_or("");
    EXPECT_TRUE(std::regex_match(session, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << session;
    EXPECT_EQ(upload.header("X-Chunk-Index"), "0");
    EXPECT_EQ(upload.header("X-Chunk-Total"), "1");
    EXPECT_TRUE(upload.header("Content-Type").value_or("").starts_with("multipart/form-data; boundary="));

    std::vector<std::string> names;
    for (const auto& p : upload.parts) names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"audio", "model", "terms"}));
    const auto* audio = upload.part("audio");
    const auto* model = upload.part("model");
    const auto* terms = upload.part("terms");
    if (!audio || !model || !terms) return;
    EXPECT_EQ(audio->filename, session + "-0.mp3");
    EXPECT_EQ(audio->content_type, "audio/mpeg");
    EXPECT_EQ(model->data, kModel);

    // The project's names travel with the audio, the deep scan's names from its code among them.
    const auto list = Json::parse(terms->data, nullptr, false);
    ASSERT_TRUE(list.is_array()) << terms->data;
    std::map<std::string, Json> written;
    for (const auto& t : list) written[t.value("written_form", "")] = t;
    for (const char* name : {"kubectl", "QuokkaParser", "zephyr-widgets", "fastify", "renderZorbView"})
      EXPECT_TRUE(written.contains(name)) << name << " missing from " << terms->data;
    if (written.contains("kubectl")) {
      EXPECT_EQ(written["kubectl"]["spoken_forms"], Json::array({"kube control", "cube control"}));
    }
    if (written.contains("renderZorbView")) {
      EXPECT_EQ(written["renderZorbView"]["spoken_forms"], Json::array({"render zorb view"}));
    }

    // The audio: 16 kHz mono MP3 of the recorded length, carrying the speech that was fed.
    const Decoded decoded = decode_mp3(audio->data);
    ASSERT_TRUE(decoded.error.empty()) << decoded.error;
    EXPECT_EQ(decoded.rate, 16000);
    EXPECT_EQ(decoded.channels, 1);
    std::ofstream(artifacts_ / ("upload-" + std::to_string(index + 1) + ".mp3"), std::ios::binary) << audio->data;
    const Match match = best_match(decoded.samples, speech16_);
    EXPECT_GT(match.correlation, 0.9) << "lag " << match.lag;
    RecordProperty("correlation_" + std::to_string(index), std::to_string(match.correlation));
    const double seconds = static_cast<double>(decoded.samples.size()) / 16000.0;
    EXPECT_GT(seconds, 7.5);
    const auto recorded = recorded_span(log_mark, match.lag);
    ASSERT_TRUE(recorded) << "no ending edge and encoding in the log";
    EXPECT_GE(seconds, recorded->shortest - 0.1);
    EXPECT_LE(seconds, recorded->longest + 0.1);
    RecordProperty("seconds_" + std::to_string(index),
                   std::to_string(recorded->shortest) + " <= " + std::to_string(seconds) + " <= " +
                       std::to_string(recorded->longest));
  }

  void check_shown(int index) {
    const std::string& expected = kTranscripts[index];
    SCOPED_TRACE("outputs of dictation " + std::to_string(index));
    std::string clip;
    EXPECT_TRUE(eventually(
        [&] {
          clip = run({"xclip", "-o", "-selection", "clipboard", "-target", "UTF8_STRING"}, 10s).out;
          return clip == expected;
        },
        10s, 100ms))
        << clip;

    Inspector page(inspector_port_);
    ASSERT_TRUE(page.connect_window("review", 30s)) << "no review page";
    std::optional<Json> shown;
    EXPECT_TRUE(eventually(
        [&] {
          shown = page.evaluate("(document.querySelector('textarea') || {}).value");
          return shown == Json(expected);
        },
        15s, 100ms))
        << (shown ? shown->dump() : "nothing");
    std::string window;
    EXPECT_TRUE(eventually(
        [&] {
          window = run({"xdotool", "search", "--onlyvisible", "--name", "^Sayo \u2014 review transcript$"}).out;
          return !window.empty();
        },
        10s))
        << "the review window is not mapped";
    window = window.substr(0, window.find('\n'));
    // A new web view paints a moment after its page has the text: wait until the window is no
    // longer one flat colour before keeping the screenshot.
    const auto shot = artifacts_ / ("review-" + std::to_string(index + 1) + ".png");
    EXPECT_TRUE(eventually(
        [&] {
          if (run({"import", "-window", window, shot.string()}).status != 0) return false;
          const auto spread = run({"identify", "-format", "%[fx:standard_deviation]", shot.string()}).out;
          return !spread.empty() && std::atof(spread.c_str()) > 0.05;
        },
        15s, 200ms))
        << "the review window stayed blank";
    EXPECT_EQ(run({"import", "-window", "root", shot.string()}).status, 0);

    // The review window opened without taking the focus from where the text went.
    EXPECT_EQ(run({"xdotool", "getactivewindow"}).out, std::to_string(probe_->window()) + "\n");
  }

  FakeService service_;
  std::string token_;
  std::string work_;
  fs::path artifacts_;
  fs::path project_;
  fs::path tmp_;
  fs::path log_file_;
  std::vector<float> speech48_;
  std::vector<float> speech16_;
  int inspector_port_ = 0;
  Gesture gesture_ = Gesture::tap;  // of the last dictation
  std::optional<TrayHost> tray_;
  std::optional<Feeder> feeder_;
  std::optional<SayoProcess> sayo_;
  std::optional<paste::test::Probe> probe_;
};

TEST_F(Dictation, TwoDictationsAreTypedCopiedReviewedAndLeaveNothingBehind) {
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("dictation " + std::to_string(i));
    std::size_t mark = 0;
    const auto upload = dictate(i, mark);
    ASSERT_TRUE(upload) << sayo_->log();
    // The tray named every state the dictation went through.
    const auto tips = tray_->tooltips();
    EXPECT_TRUE(in_order(tips, {kRecordingTip, "Sayo \u2014 transcribing", "Sayo \u2014 typing", kIdleTip}))
        << joined(tips);
    check_upload(*upload, mark, i);
    check_shown(i);
  }

  // The start-up refresh of the restored account, then the main page's after each dictation,
  // each conditional on the tag the one before stored.
  EXPECT_TRUE(eventually([&] { return service_.requests("GET", "/api/terms").size() >= 3; }, 10s))
      << service_.requests("GET", "/api/terms").size() << " dictionary refreshes";
  const auto refreshes = service_.requests("GET", "/api/terms");
  for (std::size_t i = 1; i < refreshes.size(); ++i) EXPECT_TRUE(refreshes[i].header("If-None-Match")) << "refresh " << i;

  // The recordings' chunk files are gone.
  std::error_code ec;
  EXPECT_TRUE(fs::is_directory(tmp_, ec)) << tmp_;
  EXPECT_TRUE(fs::is_empty(tmp_, ec)) << tmp_;

  const std::string log = sayo_->log();
  EXPECT_EQ(log.find(token_), std::string::npos) << "the token was logged";
  for (const auto& line : parse_log(log)) EXPECT_NE(line.level, "ERROR") << line.raw;

  // Quit from the tray ends the program (and its web processes) with status 0.
  const auto children = sayo_->descendants();
  EXPECT_FALSE(children.empty()) << "no web processes seen";
  tray_->click_menu("Quit");
  EXPECT_EQ(sayo_->wait(20s), 0) << sayo_->log();
  EXPECT_TRUE(eventually([&] { return std::none_of(children.begin(), children.end(), [](pid_t p) { return ::kill(p, 0) == 0; }); }, 10s))
      << "web processes outlived the program";
}

// A dictation while the service fails is not lost: after three tries it is kept in the kept
// folder (not the temporary one the next start sweeps), and "Try again" on the error toast,
// pressed as a user does once the service is back, sends it with the same session id. The
// transcript then reaches the clipboard and the review window; it is not typed, since the focus
// may have moved, and the kept folder is empty again.
TEST_F(Dictation, AFailedUploadIsKeptAndTryAgainDeliversItWhenTheServiceIsBack) {
  service_.clear_replies();
  service_.set_reply("POST", "/api/transcribe", Reply::text(500, "the model is down"));
  const fs::path kept = fs::path(env("XDG_DATA_HOME")) / "app.sayo.desktop" / "kept";

  ASSERT_EQ(run({"xdotool", "windowactivate", "--sync", std::to_string(probe_->window())}).status, 0);
  tray_->clear_tooltips();
  press_hotkey();
  ASSERT_TRUE(eventually([&] { return tray_->tooltip() == kRecordingTip; }, 20s, 5ms)) << sayo_->log();
  feeder_->play(speech48_);
  std::this_thread::sleep_for(8s);
  press_hotkey();

  // Three attempts, then the recording is kept whole: its record and its one segment.
  ASSERT_TRUE(eventually([&] { return service_.requests("POST", "/api/transcribe").size() == 3; }, 60s))
      << sayo_->log();
  std::vector<fs::path> folders;
  ASSERT_TRUE(eventually([&] {
    folders.clear();
    std::error_code ec;
    // A folder still being written has a staging name. The recording is there from its upload's
    // start (as interrupted, should Sayo die meanwhile); the failure then writes its own error.
    for (fs::directory_iterator it(kept, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->path().filename().string().starts_with('.')) folders.push_back(it->path());
    }
    return folders.size() == 1 &&
           Json::parse(read_file(folders[0] / "record.json"), nullptr, false).value("/error/kind"_json_pointer, "") ==
               "server";
  }, 20s)) << sayo_->log();
  const auto failed = service_.requests("POST", "/api/transcribe");
  const std::string session = failed[0].header("X-Session-Id").value_or("");
  EXPECT_EQ(folders[0].filename(), session);
  const Json record = Json::parse(read_file(folders[0] / "record.json"), nullptr, false);
  EXPECT_EQ(record["error"]["kind"], "server") << record.dump();
  EXPECT_EQ(record["chunk_count"], 1);
  EXPECT_EQ(read_file(folders[0] / (session + "-0.mp3")), failed[0].part("audio")->data);
  EXPECT_TRUE(eventually([&] { return tray_->tooltip() == kIdleTip; }, 20s));
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(tmp_, ec)) << tmp_;

  // The service is back; the user presses Try again on the error toast.
  service_.clear_replies();
  service_.set_reply("POST", "/api/transcribe",
                     Reply::json(200, Json{{"transcript", kTranscripts[1]}, {"duration_seconds", 8}, {"session_id", session},
                                           {"chunk_index", 0}, {"chunk_total", 1}, {"tier", "free"},
                                           {"used_grace", false}, {"balance_cents", 0}, {"remaining_free_seconds", 1700}}));
  Ui ui("dictation");
  // The toast lasts 12 s from when it shows: its message is checked and its button pressed with
  // nothing slow in between (a screenshot, a separate wait), so a loaded machine cannot outlast it.
  // The toast shows its whole message: its window took the height the message needs.
  {
    Inspector toast(inspector_port_);
    ASSERT_TRUE(toast.connect_window("toast", 10s));
    const std::string whole =
        "(() => { const b = document.querySelector('[data-toast-body]'); const c = b && b.closest('[role=status]');"
        " return !!c && window.innerHeight > 96 && c.scrollHeight <= c.clientHeight"
        " && b.textContent.endsWith('Your recording was not uploaded. The recording is kept, so you can try again.'); })()";
    EXPECT_TRUE(eventually([&] { return toast.evaluate(whole) == Json(true); }, 30s))
        << toast.evaluate("document.querySelector('[data-toast-body]').textContent").value_or(Json()).dump();
  }
  ASSERT_TRUE(ui.step("press", "push button", "Try again", 30)) << sayo_->log();

  ASSERT_TRUE(eventually([&] { return service_.requests("POST", "/api/transcribe").size() == 4; }, 30s)) << sayo_->log();
  const auto again = service_.requests("POST", "/api/transcribe").back();
  EXPECT_EQ(again.header("X-Session-Id"), session);
  EXPECT_EQ(again.part("audio")->data, failed[0].part("audio")->data);
  check_shown(1);
  // The delivered text stays in the kept folder (sent-again.txt) until the user has it; the
  // recording's own folder goes.
  EXPECT_TRUE(eventually([&] { return !fs::exists(folders[0], ec); }, 10s)) << "the kept folder still holds the recording";
  EXPECT_TRUE(fs::exists(kept / "sent-again.txt", ec)) << "the delivered text is held until the user has it";
  EXPECT_EQ(probe_->text(), "") << "a transcript sent again is not typed";
  ui.shot("delivered");
}

// The hotkey does what the welcome screen tells the user: hold it, speak, let go, and the
// transcript is typed; the tap, speak, tap of earlier still works right after.
TEST_F(Dictation, HoldSpeakReleaseDictatesAndTapSpeakTapStillDoes) {
  for (const Gesture gesture : {Gesture::hold, Gesture::tap}) {
    const int i = gesture == Gesture::hold ? 0 : 1;
    SCOPED_TRACE(gesture == Gesture::hold ? "hold, speak, release" : "tap, speak, tap");
    std::size_t mark = 0;
    const auto upload = dictate(i, mark, gesture);
    ASSERT_TRUE(upload) << sayo_->log();
    check_upload(*upload, mark, i);
  }
  EXPECT_EQ(service_.requests("POST", "/api/transcribe").size(), 2u);
  for (const auto& line : parse_log(sayo_->log())) EXPECT_NE(line.level, "ERROR") << line.raw;
}

// The dictionary and project commands from the main page of the real program: the restored
// account's refresh at start-up, an edit answered with the dictionary read back, a hostile id
// refused, and the project folder chosen, saved and cleared.
TEST_F(Dictation, DictionaryAndProjectCommandsAnswerThePage) {
  const auto first = service_.wait_for_request("GET", "/api/terms", 20s);
  ASSERT_TRUE(first) << "no dictionary refresh at start-up";
  EXPECT_EQ(first->header("If-None-Match"), std::nullopt);
  EXPECT_EQ(first->header("Authorization"), "Bearer " + token_);
  const fs::path cache = fs::path(env("XDG_CONFIG_HOME")) / "sayo" / "terms.json";
  ASSERT_TRUE(eventually([&] { return fs::exists(cache); }, 10s)) << "terms.json was not written";

  Inspector page(inspector_port_);
  ASSERT_TRUE(page.connect_window("main", 30s)) << "no main page";

  Json added = page_call(page, "add_user_term", {{"writtenForm", "  Kubernetes\n"}, {"spokenForms", {"cube control"}}});
  ASSERT_EQ(added["ok"], true) << added;
  EXPECT_EQ(added["value"]["count"], 1);
  EXPECT_EQ(added["value"]["error"], nullptr);
  const Json term = added["value"]["terms"][0];
  EXPECT_EQ(term["written_form"], "Kubernetes");
  EXPECT_EQ(service_.requests("POST", "/api/terms").at(0).body,
            R"({"spoken_forms":["cube control"],"written_form":"Kubernetes"})");
  EXPECT_EQ(page_call(page, "get_terms", Json::object())["value"]["terms"], added["value"]["terms"]);

  const std::string id = term["id"];
  Json switched_off = page_call(page, "update_user_term", {{"id", id}, {"patch", {{"enabled", false}}}});
  EXPECT_EQ(switched_off["value"]["terms"][0]["enabled"], false) << switched_off;
  EXPECT_EQ(page_call(page, "delete_user_term", {{"id", ".."}}),
            Json({{"ok", false}, {"error", "invalid term id \"..\""}}));
  EXPECT_EQ(page_call(page, "delete_user_term", {{"id", id}})["value"]["count"], 0);
  EXPECT_EQ(page_call(page, "delete_user_terms", {{"id", id}}),
            Json({{"ok", false}, {"error", "command delete_user_terms not found"}}));
  // Each edit's refresh was conditional on the tag the previous one stored.
  const auto gets = service_.requests("GET", "/api/terms");
  ASSERT_GE(gets.size(), 4u);
  for (std::size_t i = 1; i < gets.size(); ++i) EXPECT_TRUE(gets[i].header("If-None-Match")) << "GET " << i;

  const std::string folder = (project_ / "src").string();
  Json chosen = page_call(page, "set_project_dir", {{"dir", folder}});
  ASSERT_EQ(chosen["ok"], true) << chosen;
  EXPECT_EQ(chosen["value"]["project_dir"], folder);
  EXPECT_EQ(chosen["value"]["project"]["root"], project_.string());
  const fs::path settings = fs::path(env("XDG_CONFIG_HOME")) / "sayo" / "settings.json";
  EXPECT_EQ(Json::parse(std::ifstream(settings), nullptr, false)["project_dir"], folder);
  Json cleared = page_call(page, "set_project_dir", {{"dir", nullptr}});
  EXPECT_EQ(cleared["value"]["project"], nullptr) << cleared;
  EXPECT_EQ(page_call(page, "get_settings", Json::object())["value"]["project_dir"], nullptr);

  const std::string log = sayo_->log();
  EXPECT_EQ(log.find(token_), std::string::npos) << "the token was logged";
  for (const auto& line : parse_log(log)) EXPECT_NE(line.level, "ERROR") << line.raw;
}

}  // namespace
}  // namespace sayo::e2e

namespace sayo::e2e {
namespace {

// The popover's window and page are made by the first recording, and the states of a short
// recording go out while its page is still starting: the page keeps them for its listener and
// ends on the state the engine ended in.
TEST_F(Dictation, AShortFirstDictationLeavesThePopoverOnTheEngineState) {
  ASSERT_EQ(run({"xdotool", "windowactivate", "--sync", std::to_string(probe_->window())}).status, 0);
  tray_->clear_tooltips();
  press_hotkey();
  ASSERT_TRUE(eventually([&] { return tray_->tooltip() == kRecordingTip; }, 20s, 2ms)) << sayo_->log();
  press_hotkey();
  // Under half a second it is dropped without a word; should the machine be slow, a longer one
  // ends in an error. Either way the popover must show the state the engine ended in.
  ASSERT_TRUE(eventually([&] { return tray_->tooltip() != kRecordingTip; }, 20s, 5ms)) << sayo_->log();
  ASSERT_TRUE(eventually([&] {
    auto tip = tray_->tooltip();
    return tip == kIdleTip || tip == "Sayo \u2014 error";
  }, 20s, 5ms)) << joined(tray_->tooltips());
  const std::string expected = tray_->tooltip() == kIdleTip ? "Idle" : "Error";

  Inspector popover(inspector_port_);
  ASSERT_TRUE(popover.connect_window("waveform", 30s)) << sayo_->log();
  const std::string shown = "Array.from(document.querySelectorAll('.v-label')).map((e) => e.textContent).join('|')";
  EXPECT_TRUE(eventually([&] {
    auto text = popover.evaluate(shown);
    return text && *text == expected;
  }, 20s)) << (popover.evaluate(shown).value_or(Json()).dump());
  EXPECT_TRUE(service_.requests("POST", "/api/transcribe").empty());
}

}  // namespace
}  // namespace sayo::e2e
