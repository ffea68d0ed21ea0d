/*
 * Sets up a signed-in Sayo for a test and drives it. SetUp prepares what the program meets at its
 * start (account, settings file, tray, microphone, the test's own keyboard) and launches it last,
 * with its log going to a file. press() and second_launch() act on the running program, and
 * wait_for_state() reads the effect from the log, moving transitions_seen_ forward as it goes.
 */
#include "e2e/wayland/kwin_sayo.hpp"

#include "build_config.hpp"

namespace sayo::e2e {

namespace fs = std::filesystem;

void SayoOnKWin::SetUp() {
  SKIP_WITHOUT_WAYLAND();
  if (env("SAYO_E2E_ENV") != "1") GTEST_FAIL() << "runs inside scripts/e2e-env --wayland (CTest starts it so)";
  token_ = env("SAYO_E2E_TOKEN");
  work_ = env("SAYO_E2E_DIR");
  ASSERT_FALSE(token_.empty());

  fake::FakeUser user;
  user.email = "zoe@example.com";
  user.password = "not used";
  user.name = "Zoë Tester";
  // The service has to know the account and its token before Sayo starts, because Sayo signs in
  // with the stored token at start-up.
  service_.model().add_user(user);
  service_.model().add_token(user.email, token_);
  const Json settings = {{"api_base_url", service_.base_url()}};
  write_text(fs::path(env("XDG_CONFIG_HOME")) / "sayo" / "settings.json", settings.dump(2));

  tray_.emplace();
  feeder_.emplace(env("SAYO_PULSE_FIFO"));
  ASSERT_TRUE(feeder_->running()) << "cannot write the virtual microphone";

  auto portal = display::Portal::open();
  ASSERT_TRUE(portal) << portal.error();
  portal_ = *portal;
  auto keyboard = test::RemoteKeyboard::open(portal_);
  ASSERT_TRUE(keyboard) << keyboard.error();
  keyboard_ = std::move(*keyboard);

  inspector_port_ = free_port();
  log_file_ = work_ / "sayo.log";
  sayo_.emplace(log_file_, std::vector<std::pair<std::string, std::string>>{
                               {"SAYO_LOG", "debug"},
                               {"WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:" + std::to_string(inspector_port_)}});
  ASSERT_GT(sayo_->pid(), 0);
  const auto not_ready = wait_ready(*sayo_, *tray_);
  ASSERT_FALSE(not_ready) << *not_ready;
}

void SayoOnKWin::TearDown() {
  // The inspector connection is dropped while the program that serves it still runs.
  page_.reset();
  if (sayo_) {
    const fs::path artifacts = fs::path(build::kBinaryDir) / "tests" / "e2e" / "artifacts";
    fs::create_directories(artifacts);
    std::error_code ignored;
    // With an error code the copy does not throw, so a log that cannot be copied still lets stop()
    // run.
    fs::copy_file(log_file_, artifacts / "sayo-kwin.log", fs::copy_options::overwrite_existing, ignored);
    sayo_->stop();
  }
  keyboard_.reset();
}

void SayoOnKWin::press(const std::vector<int>& keys) {
  auto sent = keyboard_->chord(keys);
  ASSERT_TRUE(sent) << sent.error();
}

bool SayoOnKWin::wait_for_state(const std::string& state, std::chrono::milliseconds timeout) {
  const std::string field = "to=" + state;
  return eventually([&] {
    std::size_t n = 0;
    for (const auto& l : sayo_->lines()) {
      if (l.message != "state transition") continue;
      // Transitions an earlier call consumed are passed over. If Recording was the first,
      // transitions_seen_ is 1; a wait for Idle that finds it as the third sets 3, and the next
      // wait for Recording starts at the fourth instead of matching the first again.
      if (++n <= transitions_seen_) continue;
      if (l.fields.find(field) != std::string::npos) {
        transitions_seen_ = n;
        return true;
      }
    }
    return false;
  }, timeout, 100ms);
}

Command SayoOnKWin::second_launch(const std::vector<std::string>& args) {
  std::vector<std::string> argv{std::string(build::kBinaryDir) + "/sayo"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, 60s);
}

Inspector& SayoOnKWin::main_page() {
  // Connected at first use and then shared by the whole test. A failed connection is recorded as a
  // test failure, yet the page is still returned.
  if (!page_) {
    page_ = std::make_unique<Inspector>(inspector_port_);
    EXPECT_TRUE(page_->connect_window("main", 30s)) << "no main page";
  }
  return *page_;
}

}  // namespace sayo::e2e
