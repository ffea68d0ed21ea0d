/*
 * Sets up a signed-in Sayo under whichever compositor the environment names, and builds whole
 * dictations on top of it. Whether keyboard_ is set decides the road: with it, the hotkey is a
 * chord through the portal; without it, a second launch with --toggle. A dictation queues the
 * service's answer, starts a recording, plays speech, ends the recording and reads the probe
 * field, while wait_for_state() follows the engine through the log and keeps its place in
 * transitions_seen_.
 */
#include "e2e/wayland/wayland_sayo.hpp"

#include <thread>

#include "build_config.hpp"

namespace sayo::e2e {

namespace fs = std::filesystem;

std::string SayoOnWayland::compositor() { return env("SAYO_WAYLAND_ENV"); }

void SayoOnWayland::SetUp() {
  SKIP_WITHOUT_WAYLAND();
  if (env("SAYO_E2E_ENV") != "1") GTEST_FAIL() << "runs inside scripts/e2e-env (CTest starts it so)";
  token_ = env("SAYO_E2E_TOKEN");
  work_ = env("SAYO_E2E_DIR");
  ASSERT_FALSE(token_.empty());

  fake::FakeUser user;
  user.email = "zoe@example.com";
  user.password = "not used";
  user.name = "Zoë Tester";
  // Registered before the launch, since Sayo signs in with the stored token as soon as it starts.
  service_.model().add_user(user);
  service_.model().add_token(user.email, token_);
  const Json settings = {{"api_base_url", service_.base_url()}};
  write_text(fs::path(env("XDG_CONFIG_HOME")) / "sayo" / "settings.json", settings.dump(2));

  tray_.emplace();
  feeder_.emplace(env("SAYO_PULSE_FIFO"));
  ASSERT_TRUE(feeder_->running()) << "cannot write the virtual microphone";

  // On other compositors keyboard_ stays null, and the wait at the end of SetUp, press() and
  // hotkey() all go by that.
  if (compositor() == "kwin") {
    auto portal = display::Portal::open();
    ASSERT_TRUE(portal) << portal.error();
    portal_ = *portal;
    auto keyboard = test::RemoteKeyboard::open(portal_);
    ASSERT_TRUE(keyboard) << keyboard.error();
    keyboard_ = std::move(*keyboard);
  }

  inspector_port_ = free_port();
  log_file_ = work_ / "sayo.log";
  sayo_.emplace(log_file_, std::vector<std::pair<std::string, std::string>>{
                               {"SAYO_LOG", "debug"},
                               {"WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:" + std::to_string(inspector_port_)}});
  ASSERT_GT(sayo_->pid(), 0);
  // A session with the test's keyboard has the common readiness check. The others wait below for
  // three signs of their own: the hotkey left to the desktop, the tray icon, and the account
  // loaded from the token.
  if (keyboard_) {
    const auto not_ready = wait_ready(*sayo_, *tray_);
    ASSERT_FALSE(not_ready) << *not_ready;
    return;
  }
  ASSERT_TRUE(sayo_->wait_for_line(
      [](const LogLine& l) { return l.message == "the hotkey is bound in the desktop's keyboard settings"; }, 60s))
      << sayo_->log();
  ASSERT_TRUE(eventually([&] { return tray_->item().has_value(); }, 30s)) << "the tray icon never registered";
  ASSERT_TRUE(sayo_->wait_for_line([](const LogLine& l) { return l.message == "hydrated account from stored token"; },
                                   10s))
      << sayo_->log();
}

void SayoOnWayland::TearDown() {
  page_.reset();
  if (sayo_) {
    const fs::path artifacts = fs::path(build::kBinaryDir) / "tests" / "e2e" / "artifacts";
    fs::create_directories(artifacts);
    std::error_code ignored;
    // A failed copy is ignored instead of thrown, so that Sayo is stopped in any case.
    fs::copy_file(log_file_, artifacts / ("sayo-" + compositor() + ".log"), fs::copy_options::overwrite_existing,
                  ignored);
    sayo_->stop();
  }
  keyboard_.reset();
}

void SayoOnWayland::press(const std::vector<int>& keys) {
  // Ends the call before the null pointer is used on compositors other than KWin.
  ASSERT_TRUE(keyboard_) << "no keyboard of the test's own in this session";
  auto sent = keyboard_->chord(keys);
  ASSERT_TRUE(sent) << sent.error();
}

void SayoOnWayland::toggle() {
  auto done = second_launch({"--toggle"});
  EXPECT_EQ(done.status, 0) << done.out;
}

bool SayoOnWayland::wait_for_state(const std::string& state, std::chrono::milliseconds timeout) {
  const std::string field = "to=" + state;
  return eventually([&] {
    std::size_t n = 0;
    for (const auto& l : sayo_->lines()) {
      if (l.message != "state transition") continue;
      // Skips what earlier calls already matched. After a match at the first transition, a wait
      // for Idle looks from the second on; if it matches the third, the next call begins at the
      // fourth, so an old Recording line cannot satisfy a new wait.
      if (++n <= transitions_seen_) continue;
      if (l.fields.find(field) != std::string::npos) {
        transitions_seen_ = n;
        return true;
      }
    }
    return false;
  }, timeout, 100ms);
}

Command SayoOnWayland::second_launch(const std::vector<std::string>& args) {
  std::vector<std::string> argv{std::string(build::kBinaryDir) + "/sayo"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, 60s);
}

Inspector& SayoOnWayland::main_page() {
  if (!page_) {
    page_ = std::make_unique<Inspector>(inspector_port_);
    EXPECT_TRUE(page_->connect_window("main", 30s)) << "no main page";
  }
  return *page_;
}

void WaylandDictation::SetUp() {
  SayoOnWayland::SetUp();
  // A skip or a fatal assertion in the base SetUp returns only from that function. Without this
  // check the code would go on without a running Sayo.
  if (IsSkipped() || HasFatalFailure()) return;
  speech48_ = read_f32(env("SAYO_E2E_SPEECH"));
  // 8 * 48000 * 2 is 768000 samples: the eight seconds that dictate() sleeps through and reports
  // as the duration.
  ASSERT_EQ(speech48_.size(), 8u * 48000 * 2);
  // GNOME's seat has no keyboard, so no focus, until Sayo's first key.
  probe_.emplace(SAYO_PROBE_WINDOW, paste::test::Probe::Display::wayland, compositor() != "gnome");
  ASSERT_TRUE(probe_->ready()) << "the native Wayland probe window did not come up focused";
}

void WaylandDictation::TearDown() {
  probe_.reset();
  SayoOnWayland::TearDown();
}

void WaylandDictation::hotkey() {
  if (keyboard_) press();
  else toggle();
}

std::string WaylandDictation::dictate(const std::string& transcript, const std::function<void()>& stop) {
  const Json body = {{"transcript", transcript}, {"duration_seconds", 8}, {"session_id", ""},
                     {"chunk_index", 0},         {"chunk_total", 1},      {"tier", "free"},
                     {"used_grace", false},      {"balance_cents", 0},    {"remaining_free_seconds", 1784}};
  // Queued before the recording starts, so the answer is waiting when the upload comes.
  service_.enqueue("POST", "/api/transcribe", fake::Reply::json(200, body));
  // Text left from the dictation before would otherwise be read as part of this one.
  probe_->clear();
  hotkey();
  // The returned text cannot equal the transcript, so the caller's comparison fails and shows the
  // log.
  if (!wait_for_state("Recording")) return "<no recording>\n" + sayo_->log();
  feeder_->play(speech48_);
  // The one fixed wait: the length of the recording itself.
  std::this_thread::sleep_for(8s);
  // An empty function tests as false, which is how the default argument selects the hotkey.
  if (stop) stop();
  else hotkey();
  // Returns without waiting for Idle; a caller that dictates again has to do that first, as
  // dictate_two() does.
  return probe_->wait_for(transcript, 60s);
}

void WaylandDictation::expect_paths(const std::function<bool(const std::string& fields)>& fields) {
  EXPECT_TRUE(sayo_->wait_for_line(
      [&](const LogLine& l) { return l.message == "desktop paths chosen" && fields(l.fields); }, 30s))
      << sayo_->log();
}

void WaylandDictation::dictate_two(const std::function<std::string()>& clipboard) {
  const std::string transcripts[] = {
      "The quarterly report is ready, send it to the team before noon.",
      "Meet me at the café at noon ☺ 你好",
  };
  for (const auto& transcript : transcripts) {
    SCOPED_TRACE(transcript);
    // A wrong text is recorded and the checks go on, but a missing Idle ends them: the next hotkey
    // would meet an engine that is still busy.
    EXPECT_EQ(dictate(transcript), transcript) << sayo_->log();
    ASSERT_TRUE(wait_for_state("Idle")) << sayo_->log();
    // The clipboard is read afresh on each try, as it may be filled a little later than the field.
    EXPECT_TRUE(eventually([&] { return clipboard() == transcript; }, 10s, 100ms)) << clipboard();
  }
}

std::string wl_paste() {
  const auto pasted = run({"wl-paste", "--no-newline"}, 5s);
  // The failure comes back as text, so a comparison with a transcript fails and prints the reason.
  return pasted.status == 0 ? pasted.out : "<wl-paste failed: " + pasted.out + ">";
}

}  // namespace sayo::e2e
