// The real `sayo` on a private desktop (Xvfb, openbox, a session bus): the embedded page in a
// real WebKitGTK window, the bridge both ways, single instance, the quit shortcut, and start-up
// without a display.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "desktop/support.hpp"

namespace sayo::test {
namespace {

using namespace std::chrono_literals;
// The screen the main page shows.
constexpr const char* kShownScreen = "(document.querySelector('[data-screen]') || {dataset: {}}).dataset.screen";

using Desktop = WithHome;

TEST_F(Desktop, PageLoadsHiddenAnswersInvokesAndTakesEvents) {
  int port = free_port();
  Sayo sayo(home_, port);
  Inspector page(port);
  ASSERT_TRUE(page.connect(kPage, 60s)) << sayo.output();

  EXPECT_EQ(page.evaluate("window.__SAYO__.label"), Json("main"));
  // React rendered the main root from the embedded scripts, and the stylesheet applied. Nobody
  // is signed in, so the page asks for sign-in and shows the window that started hidden.
  EXPECT_TRUE(page.wait_for(kShownScreen, "onboarding", 20s));
  EXPECT_EQ(page.evaluate("getComputedStyle(document.body).backgroundColor"), Json("rgb(230, 232, 233)"));
  EXPECT_TRUE(eventually([] { return visible_window("Sayo"); }, 10s)) << "the page shows the window for sign-in";
  ASSERT_TRUE(page.evaluate("__sayo.invoke('plugin:window|hide', {label: 'main'}); true"));
  EXPECT_TRUE(eventually([] { return !visible_window("Sayo"); }, 10s));

  ASSERT_TRUE(page.evaluate(R"JS(
    window.__t = {};
    const keep = (key) => [(v) => { __t[key] = ['ok', v]; }, (e) => { __t[key] = ['err', e]; }];
    __sayo.invoke('no_such_command').then(...keep('unknown'));
    __sayo.invoke('plugin:opener|open_url', {url: 'file:///etc/passwd'}).then(...keep('file'));
    __sayo.invoke('plugin:window|show', {label: 'main'}).then(...keep('show'));
    true)JS"));
  EXPECT_TRUE(page.wait_for("__t.unknown", Json::array({"err", "command no_such_command not found"}), 10s));
  EXPECT_TRUE(page.wait_for("__t.file", Json::array({"err", "Not allowed to open url file:///etc/passwd"}), 10s));
  EXPECT_TRUE(page.wait_for("__t.show", Json::array({"ok", nullptr}), 10s));
  EXPECT_TRUE(eventually([] { return visible_window("Sayo"); }, 10s));
  // Shown for the first time: 640 x 720, centred on the 1920 x 1080 screen.
  auto geometry = window_geometry("Sayo");
  ASSERT_TRUE(geometry);
  EXPECT_EQ((*geometry)[2], 640);
  EXPECT_EQ((*geometry)[3], 720);
  EXPECT_NEAR((*geometry)[0] + 320, 960, 16);

  // An event goes out through native code to every page; its payload arrives as data.
  ASSERT_TRUE(page.evaluate(R"JS(
    __sayo.listen('probe', (e) => { __t.event = e.payload; });
    __sayo.invoke('plugin:event|emit', {event: 'probe', payload: {text: '"</script><b>x</b>\u2028'}});
    true)JS"));
  EXPECT_TRUE(page.wait_for("__t.event", Json{{"text", "\"</script><b>x</b>\u2028"}}, 10s));
  EXPECT_TRUE(sayo.running()) << sayo.output();
}

// Writes a desktop entry that records every URL it is asked to open into `seen`, and makes it
// the default for the given URL schemes and MIME types.
void fake_default_handler(const std::filesystem::path& home, const std::filesystem::path& seen,
                          const std::string& mime_types) {
  std::filesystem::create_directories(home / "data" / "applications");
  std::filesystem::create_directories(home / "config");
  std::ofstream(home / "data" / "applications" / "fake-handler.desktop")
      << "[Desktop Entry]\nType=Application\nName=Fake Handler\nExec=/bin/sh -c 'echo \"$1\" >> " << seen.string()
      << "' sh %u\nMimeType=" << mime_types << "\n";
  std::ofstream mimeapps(home / "config" / "mimeapps.list");
  mimeapps << "[Default Applications]\n";
  std::string list = mime_types;
  for (std::size_t start = 0, end; start < list.size(); start = end + 1) {
    end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) mimeapps << list.substr(start, end - start) << "=fake-handler.desktop\n";
  }
}

TEST_F(Desktop, APageStaysOnItsOwnOriginAndFollowedWebLinksOpenInTheBrowser) {
  const auto seen = home_ / "opened.txt";
  fake_default_handler(home_, seen, "x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/file;text/plain;");
  int port = free_port();
  Sayo sayo(home_, port);
  Inspector page(port);
  ASSERT_TRUE(page.connect(kPage, 60s)) << sayo.output();
  ASSERT_TRUE(page.wait_for(kShownScreen, "onboarding", 20s));

  // A script, a form and a new window each try to take the page elsewhere.
  ASSERT_TRUE(page.evaluate(R"JS(
    window.__marker = 'still here';
    location.href = 'https://example.com/away';
    true)JS"));
  ASSERT_TRUE(page.evaluate("location.assign('file:///etc/passwd'); true"));
  ASSERT_TRUE(page.evaluate(R"JS(
    const form = document.createElement('form');
    form.action = 'https://example.com/form';
    document.body.append(form);
    form.submit();
    window.open('https://example.com/popup');
    true)JS"));
  // A followed link goes to the system browser instead.
  ASSERT_TRUE(page.evaluate(R"JS(
    const a = document.createElement('a');
    a.href = 'https://example.com/pricing';
    document.body.append(a);
    a.click();
    const local = document.createElement('a');
    local.href = 'file:///etc/hostname';
    document.body.append(local);
    local.click();
    true)JS"));
  ASSERT_TRUE(eventually([&] { return read_file(seen).find("pricing") != std::string::npos; }, 10s))
      << read_file(seen) << sayo.output();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(read_file(seen), "https://example.com/pricing\n");

  // The same document, its bridge and its state: nothing was lost.
  EXPECT_EQ(page.evaluate("window.__marker"), Json("still here"));
  EXPECT_EQ(page.evaluate("location.href"), Json(kPage));
  ASSERT_TRUE(page.evaluate("__sayo.invoke('get_settings').then((v) => { window.__settings = v; }); true"));
  EXPECT_TRUE(page.wait_for("typeof window.__settings", "object", 10s));
  EXPECT_NE(sayo.output().find("navigation refused"), std::string::npos) << sayo.output();
}

TEST_F(Desktop, AWindowWhoseWebProcessDiesGetsItsPageBack) {
  int port = free_port();
  Sayo sayo(home_, port);
  Inspector page(port);
  ASSERT_TRUE(page.connect(kPage, 60s)) << sayo.output();
  ASSERT_TRUE(page.wait_for(kShownScreen, "onboarding", 20s));
  auto processes = sayo.web_processes();
  ASSERT_EQ(processes.size(), 1u) << "one window, one web process";
  ASSERT_EQ(kill(processes[0], SIGKILL), 0);

  // A new web process, the same page, and the page asks for its state again (the account gate
  // answers from get_account once more).
  EXPECT_TRUE(eventually(
      [&] {
        auto now = sayo.web_processes();
        return now.size() == 1 && now[0] != processes[0];
      },
      20s));
  bool back = false;
  for (int attempt = 0; attempt < 20 && !back; ++attempt) {
    page.disconnect();
    back = page.connect(kPage, 5s) && page.evaluate("window.__SAYO__.label") == Json("main");
  }
  ASSERT_TRUE(back) << sayo.output();
  EXPECT_TRUE(page.wait_for(kShownScreen, "onboarding", 20s));
  ASSERT_TRUE(page.evaluate("__sayo.invoke('get_account').then((v) => { window.__account = [v]; }); true"));
  EXPECT_TRUE(page.wait_for("window.__account", Json::array({nullptr}), 10s));
  EXPECT_NE(sayo.output().find("web process ended, reloading the page"), std::string::npos) << sayo.output();
  EXPECT_TRUE(sayo.running());
}

TEST_F(Desktop, TheMainLoopAnswersWhileTheSoundServerStalls) {
  // A sound server that takes connections and never says a word.
  const auto socket_path = home_ / "pulse-stalled";
  int server = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(server, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(server, 16), 0);

  int port = free_port();
  Sayo sayo(home_, port, {}, {{"PULSE_SERVER", "unix:" + socket_path.string()}});
  Inspector page(port);
  ASSERT_TRUE(page.connect(kPage, 60s)) << sayo.output();
  ASSERT_TRUE(page.evaluate(R"JS(
    window.__t = {order: []};
    const start = performance.now();
    __sayo.invoke('list_input_devices').then((v) => { __t.order.push('devices'); __t.devices = v; });
    // Commands that run on the main loop answer while the device list waits for the server.
    __sayo.invoke('get_settings').then(() => { __t.order.push('settings'); __t.settings_ms = performance.now() - start; });
    __sayo.invoke('plugin:window|hide', {label: 'main'}).then(() => { __t.order.push('hide'); });
    true)JS"));
  EXPECT_TRUE(page.wait_for("__t.order.length", 3, 30s)) << sayo.output();
  EXPECT_EQ(page.evaluate("__t.order"), Json::array({"settings", "hide", "devices"}));
  EXPECT_EQ(page.evaluate("__t.devices"), Json::array());
  std::cout << "main loop answered get_settings after " << page.evaluate("__t.settings_ms").value_or(Json()).dump()
            << " ms while the device list waited for a stalled sound server\n";
  close(server);
}

TEST_F(Desktop, SecondLaunchHandsOverAndExitsZero) {
  int port = free_port();
  Sayo first(home_, port);
  Inspector page(port);
  ASSERT_TRUE(page.connect(kPage, 60s)) << first.output();
  // The page shows the window for sign-in; hide it so the hand-over has something to show.
  ASSERT_TRUE(page.wait_for(kShownScreen, "onboarding", 20s));
  ASSERT_TRUE(eventually([] { return visible_window("Sayo"); }, 10s));
  ASSERT_TRUE(page.evaluate("__sayo.invoke('plugin:window|hide', {label: 'main'}); true"));
  ASSERT_TRUE(eventually([] { return !visible_window("Sayo"); }, 10s));

  Sayo second(home_, free_port(), {"sayo://auth/callback?code=abc"});
  EXPECT_EQ(second.wait(30s), 0) << second.output();
  EXPECT_TRUE(eventually([] { return visible_window("Sayo"); }, 10s)) << "the running instance shows its window";
  EXPECT_TRUE(first.running()) << first.output();

  // The link reached the running instance's deep-link facility.
  ASSERT_TRUE(page.evaluate("__sayo.invoke('plugin:deep-link|get_current').then((v) => { window.__links = v; }); true"));
  EXPECT_TRUE(page.wait_for("window.__links", Json::array({"sayo://auth/callback?code=abc"}), 10s));
}

TEST_F(Desktop, PrimaryQQuitsWithZeroAndPageStorageSurvives) {
  int port = free_port();
  {
    Sayo sayo(home_, port);
    Inspector page(port);
    ASSERT_TRUE(page.connect(kPage, 60s)) << sayo.output();
    ASSERT_TRUE(page.evaluate(R"JS(
      localStorage.setItem('sayo.settings.tab', 'hotkey');
      __sayo.invoke('plugin:window|set_focus', {label: 'main'});
      true)JS"));
    ASSERT_TRUE(eventually([] { return visible_window("Sayo"); }, 10s));
    // Typed through XTest into the focused window (a key sent to a named window is synthetic and
    // GTK ignores it).
    EXPECT_EQ(std::system("xdotool search --onlyvisible --name '^Sayo$' windowactivate --sync"), 0);
    EXPECT_EQ(std::system("xdotool key --clearmodifiers ctrl+q"), 0);
    EXPECT_EQ(sayo.wait(20s), 0) << sayo.output();
  }
  int again_port = free_port();
  Sayo again(home_, again_port);
  Inspector page(again_port);
  ASSERT_TRUE(page.connect(kPage, 60s)) << again.output();
  EXPECT_TRUE(page.wait_for("localStorage.getItem('sayo.settings.tab')", "hotkey", 10s));
}

TEST_F(Desktop, WithoutADisplayStartUpFailsWith101) {
  Sayo sayo(home_, free_port(), {}, {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
  EXPECT_EQ(sayo.wait(30s), 101) << sayo.output();
  EXPECT_NE(sayo.output().find("cannot be built"), std::string::npos) << sayo.output();
}

}  // namespace
}  // namespace sayo::test
