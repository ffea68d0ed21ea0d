// Trying Sayo without an account in a KWin session, as a new user would: scripts/local-service
// (what `scripts/run --local-service` runs once built) starts Sayo on a bus of its own with a
// throwaway profile and keyring, and the desktop's own portals and tray serve it: its icon is in
// the desktop's tray, the chord pressed through the test's own keyboard starts and ends a
// recording, and the scripted transcript is typed into a native Wayland field. The user's own
// settings, keyring token and desktop shortcuts are as they were afterwards.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <regex>
#include <thread>

#include "build_config.hpp"
#include "e2e/wayland/wayland_sayo.hpp"

namespace sayo::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTranscript =
    "Hello from Sayo's local test service. Your recording arrived, and this text came back.";

std::string keyring_token() {
  const auto found = run({"secret-tool", "lookup", "service", "sayo", "account", "api_token"}, 10s);
  return found.status == 0 ? found.out : "<none>";
}

// The sayo-record-* shortcuts the desktop keeps in the user's kglobalshortcutsrc.
std::vector<std::string> desktop_shortcuts() {
  std::vector<std::string> out;
  std::ifstream in(fs::path(env("XDG_CONFIG_HOME")) / "kglobalshortcutsrc");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("sayo-record-")) out.push_back(line);
  }
  return out;
}

TEST(KWinTryIt, TheLocalServiceRoadDictatesThroughTheDesktopsOwnPortalsAndLeavesNothingOfTheUsers) {
  SKIP_WITHOUT_WAYLAND();
  if (env("SAYO_E2E_ENV") != "1") GTEST_FAIL() << "runs inside scripts/e2e-env (CTest starts it so)";
  // The user's own profile: settings that point elsewhere, and the token in the keyring.
  const fs::path own_settings = fs::path(env("XDG_CONFIG_HOME")) / "sayo" / "settings.json";
  // Not JSON: a Sayo that read it would set it aside.
  const std::string settings_text = "{\n  \"api_base_url\": \"http://127.0.0.1:9\",\n";
  write_text(own_settings, settings_text);
  const std::string token = keyring_token();
  ASSERT_EQ(token, env("SAYO_E2E_TOKEN"));

  TrayHost tray;  // the desktop's tray, on the session's own bus
  Feeder feeder(env("SAYO_PULSE_FIFO"));
  ASSERT_TRUE(feeder.running()) << "cannot write the virtual microphone";
  auto portal = display::Portal::open();
  ASSERT_TRUE(portal) << portal.error();
  auto keyboard = test::RemoteKeyboard::open(*portal);
  ASSERT_TRUE(keyboard) << keyboard.error();

  const int port = free_port();
  const fs::path log_file = fs::path(env("SAYO_E2E_DIR")) / "local-service.log";
  SayoProcess script(log_file,
                     {{"SAYO_BUILD_DIR", build::kBinaryDir},
                      {"SAYO_LOG", "debug"},
                      {"WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:" + std::to_string(port)}},
                     fs::path(build::kSourceDir) / "scripts" / "local-service");
  ASSERT_GT(script.pid(), 0);
  ASSERT_TRUE(script.wait_for_line(
      [](const LogLine& l) {
        return l.message == "desktop paths chosen" && l.fields.find("hotkey=portal") != std::string::npos &&
               l.fields.find("typing=remote desktop") != std::string::npos;
      },
      90s))
      << script.log();
  std::smatch profile;
  const std::string banner = script.log();
  ASSERT_TRUE(std::regex_search(banner, profile, std::regex(R"(removes the throwaway profile \(([^)]+)\))")))
      << banner;
  const fs::path work = profile[1].str();
  EXPECT_TRUE(fs::exists(work));
  // Sayo's own icon (the desktop's portal shows one of its own while a remote-desktop session runs).
  const std::string sayo_item = "org.kde.StatusNotifierItem-" + test::read_file(work / "sayo.pid");
  const bool in_tray = eventually([&] { return tray.item().value_or("").starts_with(sayo_item.substr(0, sayo_item.find('\n')) + "-"); }, 30s);
  EXPECT_TRUE(in_tray) << "no icon of Sayo's in the desktop's tray: " << tray.item().value_or("none");

  // Signed out at the start; signed in as the script's account through the page's own command.
  Inspector page(port);
  ASSERT_TRUE(page.connect_window("main", 60s)) << "no main page";
  const Json login = page_call(page, "login", {{"email", "you@example.com"}, {"password", "sayo-local"}});
  ASSERT_EQ(login["ok"], true) << login.dump();
  EXPECT_EQ(page_call(page, "request_typing_permission", Json::object()), (Json{{"ok", true}, {"value", "granted"}}));

  paste::test::Probe probe(SAYO_PROBE_WINDOW, paste::test::Probe::Display::wayland);
  ASSERT_TRUE(probe.ready()) << "the native Wayland field did not come up focused";
  auto state_seen = [&](const std::string& to) {
    return script.wait_for_line(
        [&](const LogLine& l) { return l.message == "state transition" && l.fields.find("to=" + to) != std::string::npos; },
        30s);
  };
  ASSERT_TRUE(keyboard.value()->chord({KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_SEMICOLON}));
  ASSERT_TRUE(state_seen("Recording")) << "the chord did not start a recording\n" << script.log();
  feeder.play(read_f32(env("SAYO_E2E_SPEECH")));
  std::this_thread::sleep_for(8s);  // the recording's own length
  ASSERT_TRUE(keyboard.value()->chord({KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_SEMICOLON}));
  EXPECT_EQ(probe.wait_for(kTranscript, 60s), kTranscript) << script.log();

  // The command the script prints for desktops that run one for the hotkey reaches this Sayo and
  // reads nothing of the user's own profile.
  std::smatch printed;
  const std::string output = script.log();
  ASSERT_TRUE(std::regex_search(output, printed, std::regex(R"(\n  (env DBUS_SESSION_BUS_ADDRESS=[^\n]+ --toggle)\n)")))
      << output;
  const auto recordings = [&] {
    std::size_t n = 0;
    for (const auto& l : script.lines())
      n += l.message == "state transition" && l.fields.find("to=Recording") != std::string::npos;
    return n;
  };
  const std::size_t before = recordings();
  ASSERT_EQ(run({"bash", "-c", printed[1].str()}, 30s).status, 0);
  EXPECT_TRUE(eventually([&] { return recordings() == before + 1; }, 30s)) << "the printed command started no recording";
  ASSERT_EQ(run({"bash", "-c", printed[1].str()}, 30s).status, 0);
  EXPECT_TRUE(state_seen("Idle"));

  // Ctrl+C in the terminal: everything of the try goes, the user's own things stay.
  ASSERT_EQ(::kill(script.pid(), SIGINT), 0);
  EXPECT_TRUE(script.wait(60s)) << "the script did not end";
  EXPECT_FALSE(fs::exists(work)) << "the throwaway profile was left";
  EXPECT_EQ(test::read_file(own_settings), settings_text);
  EXPECT_EQ(keyring_token(), token);
  EXPECT_TRUE(desktop_shortcuts().empty()) << "shortcuts left with the desktop: "
                                           << ::testing::PrintToString(desktop_shortcuts());
}

}  // namespace
}  // namespace sayo::e2e
