// Signing in as a new user does, in the real program on the private session of scripts/e2e-env:
// Sayo starts signed out and shows the onboarding; the test finds fields and buttons by the
// names they show (AT-SPI, tests/e2e/atspi.py), types into the real window with xdotool, and
// walks the steps to the home screen against the loopback fake service. One road signs in by
// password and two-factor code; the other through the browser, whose return link reaches the
// running Sayo through a real second launch. Screenshots of every step stay in
// build/tests/e2e/artifacts/signin/.
#include <gtest/gtest.h>

#include <fstream>

#include "build_config.hpp"
#include "e2e/session.hpp"
#include "e2e/team.hpp"
#include "e2e/ui.hpp"
#include "fake_service/fake_service.hpp"

namespace sayo::e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEmail = "zoe@example.com";
constexpr std::string_view kPassword = "quokka parser 77";
constexpr std::string_view kCode = "246810";

class SignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    if (env("SAYO_E2E_ENV") != "1") GTEST_FAIL() << "runs inside scripts/e2e-env (CTest starts it so)";
    work_ = env("SAYO_E2E_DIR");

    // A new user: nothing in the keyring.
    run({"secret-tool", "clear", "service", "sayo", "account", "api_token"});
    ASSERT_EQ(keyring_token(), "");

    fake::FakeUser zoe;
    zoe.email = kEmail;
    zoe.password = kPassword;
    zoe.name = "Zoë Tester";
    zoe.totp = std::string(kCode);
    service_.model().add_user(zoe);
    with_team(service_, kEmail);
    with_team(service_, fake::ServiceModel::kDefaultEmail);

    const fs::path config = env("XDG_CONFIG_HOME");
    write_text(config / "sayo" / "settings.json", Json{{"api_base_url", service_.base_url()}}.dump(2));
    install_browser(config, env("XDG_DATA_HOME"));

    log_file_ = fs::path(work_) / "sayo.log";
    sayo_.emplace(log_file_, std::vector<std::pair<std::string, std::string>>{{"SAYO_LOG", "debug"}});
    ASSERT_GT(sayo_->pid(), 0);
  }

  void TearDown() override {
    if (sayo_) {
      fs::copy_file(log_file_, ui_.artifacts() / (name() + "-sayo.log"), fs::copy_options::overwrite_existing);
      sayo_->stop();
    }
  }

  static std::string name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

  // The system browser of this session: a small program registered for http links that asks
  // for the page without following its redirect and opens the sayo:// link it is sent to, as a
  // browser does, through the session's handler for that scheme: this build of Sayo.
  void install_browser(const fs::path& config, const fs::path& data) {
    browser_log_ = fs::path(work_) / "browser.log";
    const fs::path script = fs::path(work_) / "browser.py";
    write_text(script, R"PY(import sys, urllib.error, urllib.request
from gi.repository import Gio
url = sys.argv[1]
class Stay(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None
try:
    urllib.request.build_opener(urllib.request.ProxyHandler({}), Stay).open(url, timeout=10)
    link = ""
except urllib.error.HTTPError as e:
    link = e.headers.get("Location", "")
with open(sys.argv[2], "a") as log:
    log.write(url + " -> " + link + "\n")
if link:
    Gio.AppInfo.launch_default_for_uri(link, None)
)PY");
    const fs::path apps = data / "applications";
    write_text(apps / "sayo-test-browser.desktop",
               "[Desktop Entry]\nType=Application\nName=Test browser\nNoDisplay=true\n"
               "Exec=/usr/bin/python3 \"" + script.string() + "\" %u \"" + browser_log_.string() + "\"\n"
               "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    write_text(apps / "app.sayo.desktop.desktop",
               "[Desktop Entry]\nType=Application\nName=Sayo\nExec=\"" + std::string(build::kBinaryDir) +
                   "/sayo\" %u\nMimeType=x-scheme-handler/sayo;\n");
    write_text(config / "mimeapps.list",
               "[Default Applications]\nx-scheme-handler/http=sayo-test-browser.desktop\n"
               "x-scheme-handler/https=sayo-test-browser.desktop\nx-scheme-handler/sayo=app.sayo.desktop.desktop\n");
  }

  static std::string keyring_token() {
    return run({"secret-tool", "lookup", "service", "sayo", "account", "api_token"}).out;
  }

  // Start at login and the hotkey, the two steps after any sign-in, then the home screen.
  void finish_onboarding(const std::string& greeting) {
    ui_.step("wait", "heading", "One permission", 30);
    ui_.step("press", "check box", "Start Sayo when my computer starts");
    EXPECT_NE(ui_.states("check box", "Start Sayo when my computer starts").find("checked"), std::string::npos);
    ui_.shot("4-permissions");
    ui_.step("press", "push button", "Next");
    ui_.step("wait", "heading", "Your hotkey");
    ui_.step("wait", "push button", "Ctrl + Shift + ;");
    ui_.shot("5-hotkey");
    // The choice took effect: the session starts this build at the next login.
    const fs::path entry = fs::path(env("XDG_CONFIG_HOME")) / "autostart" / "app.sayo.desktop.desktop";
    EXPECT_NE(read_file(entry).find("Exec=\"" + std::string(build::kBinaryDir) + "/sayo\""), std::string::npos)
        << read_file(entry);
    ui_.step("press", "push button", "Finish setup");
    ui_.step("wait", "heading", greeting, 30);
    ui_.step("wait", "push button", "Start recording");
    ui_.step("wait", "progress bar", "Free minutes used");
    ui_.shot("6-home");
  }

  fake::FakeService service_;
  std::string work_;
  Ui ui_{"signin"};
  fs::path log_file_;
  fs::path browser_log_;
  std::optional<SayoProcess> sayo_;
};

TEST_F(SignIn, PasswordAndTwoFactorLeadToTheHomeScreen) {
  ui_.step("wait", "heading", "Sayo", 90);
  ui_.shot("1-welcome");
  ui_.step("press", "push button", "Get started");

  ui_.fill("entry", "Email", kEmail);
  ui_.fill("password text", "Password", kPassword);
  ui_.shot("2-sign-in");
  ui_.step("press", "push button", "Sign in");

  ui_.step("wait", "heading", "Two-factor check");
  ui_.fill("entry", "6-digit code", kCode);
  ui_.shot("3-two-factor");
  ui_.step("press", "push button", "Verify");

  finish_onboarding("Zoë");

  // The service saw the typed password and code; the token it issued is in the keyring.
  auto login = service_.requests("POST", "/api/auth/desktop/login");
  ASSERT_EQ(login.size(), 1u);
  EXPECT_EQ(login[0].json()["email"], kEmail);
  EXPECT_EQ(login[0].json()["password"], kPassword);
  auto second = service_.requests("POST", "/api/auth/desktop/login/two-factor");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].json()["code"], kCode);
  EXPECT_EQ(second[0].json()["method"], "totp");
  const auto token = service_.model().last_token();
  ASSERT_TRUE(token);
  EXPECT_EQ(keyring_token(), *token);

  auto settings = Json::parse(read_file(fs::path(env("XDG_CONFIG_HOME")) / "sayo" / "settings.json"));
  EXPECT_EQ(settings["autostart"], true);
  EXPECT_EQ(settings["last_email"], kEmail);
  EXPECT_EQ(settings["record_hotkey"], "Ctrl+Shift+Semicolon");
  // Neither the password nor the token reached the log or the settings.
  const std::string log = sayo_->log();
  EXPECT_EQ(log.find(kPassword), std::string::npos);
  EXPECT_EQ(log.find(*token), std::string::npos);
  EXPECT_EQ(settings.dump().find(kPassword), std::string::npos);
}

TEST_F(SignIn, BrowserSignInReturnsThroughASecondLaunch) {
  ui_.step("wait", "heading", "Sayo", 90);
  ui_.step("press", "push button", "Get started");
  ui_.step("wait", "entry", "Email");
  ui_.shot("1-sign-in");
  ui_.step("press", "push button", "Continue with Google");

  // The browser asked the service, which sent it back to sayo://auth/callback?code=…; that
  // second launch handed the link to this Sayo, whose page exchanged the code.
  finish_onboarding("Ada");
  const std::string browser = read_file(browser_log_);
  EXPECT_NE(browser.find(service_.base_url() + "/oauth/authorize?"), std::string::npos) << browser;
  EXPECT_NE(browser.find(" -> sayo://auth/callback?code="), std::string::npos) << browser;
  auto exchange = service_.requests("POST", "/api/auth/desktop/oauth/exchange");
  ASSERT_EQ(exchange.size(), 1u);
  EXPECT_NE(browser.find(exchange[0].json()["code"].get<std::string>()), std::string::npos);
  const auto token = service_.model().last_token();
  ASSERT_TRUE(token);
  EXPECT_EQ(keyring_token(), *token);
  EXPECT_EQ(sayo_->log().find(*token), std::string::npos);
}

}  // namespace
}  // namespace sayo::e2e
