// The real `sayo` on a private desktop (Xvfb, openbox, a session bus): the embedded page in a
// real WebKitGTK window, the bridge both ways, single instance, the quit shortcut, and start-up
// without a display.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <thread>

#include "desktop/inspector.hpp"

namespace sayo::test {
namespace {

using namespace std::chrono_literals;
constexpr const char* kPage = "sayo-app://localhost/index.html";

class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dir = (std::filesystem::temp_directory_path() / "sayo-desktop-test.XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    home_ = dir;
  }
  void TearDown() override { std::filesystem::remove_all(home_); }
  std::filesystem::path home_;
};

TEST_F(Desktop, PageLoadsHiddenAnswersInvokesAndTakesEvents) {
  int port = free_port();
  Sayo sayo(home_, port);
  Inspector page(port);
  ASSERT_TRUE(page.connect(kPage, 60s)) << sayo.output();

  EXPECT_EQ(page.evaluate("window.__SAYO__.label"), Json("main"));
  // React rendered the main root from the embedded scripts, and the stylesheet applied. Nobody
  // is signed in, so the page asks for sign-in and shows the window that started hidden.
  EXPECT_TRUE(page.wait_for("(document.querySelector('[data-screen]') || {dataset: {}}).dataset.screen", "onboarding", 20s));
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

TEST_F(Desktop, SecondLaunchHandsOverAndExitsZero) {
  int port = free_port();
  Sayo first(home_, port);
  Inspector page(port);
  ASSERT_TRUE(page.connect(kPage, 60s)) << first.output();
  // The page shows the window for sign-in; hide it so the hand-over has something to show.
  ASSERT_TRUE(page.wait_for("(document.querySelector('[data-screen]') || {dataset: {}}).dataset.screen", "onboarding", 20s));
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
