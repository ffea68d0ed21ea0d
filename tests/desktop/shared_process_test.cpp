// The windows of the real `sayo` share one web process, and a page in it still speaks only for its
// own window: whatever it writes into its own globals or its requests, the host knows it by the
// web view it came from.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>

#include "desktop/support.hpp"

namespace sayo::test {
namespace {

using namespace std::chrono_literals;

using SharedProcess = WithHome;

TEST_F(SharedProcess, TwoWindowsShareOneWebProcessAndAPageCannotActAsTheOther) {
  int port = free_port();
  Sayo sayo(home_, port);
  // The inspector serves one client per page, so one client goes from page to page.
  Inspector page(port);
  ASSERT_TRUE(page.connect_window(kPage, "main", 60s)) << sayo.output();
  // Signed out: the main page shows its window for sign-in.
  ASSERT_TRUE(eventually([] { return visible_window("Sayo"); }, 20s)) << sayo.output();
  ASSERT_TRUE(page.wait_for("document.visibilityState", "visible", 10s));

  // A toast opens the second window, whose page joins the main page's web process.
  ASSERT_TRUE(page.evaluate(
      "__sayo.invoke('show_toast', {level: 'info', title: 'Probe', body: 'two windows', durationMs: 600000}); true"));
  ASSERT_TRUE(page.connect_window(kPage, "toast", 60s)) << sayo.output();
  ASSERT_TRUE(page.wait_for("document.visibilityState", "visible", 20s)) << sayo.output();
  EXPECT_EQ(sayo.web_processes().size(), 1u) << "the main window and the toast share one web process";

  // The toast's page claims the main window's label every way a page can: its own globals, and
  // extra members in the raw message it posts to the host.
  ASSERT_TRUE(page.evaluate(R"JS(
    window.__SAYO__.label = 'main';
    window.__t = {};
    const post = window.webkit.messageHandlers.sayo;
    post.postMessage({cmd: 'plugin:window|hide', args: {}, window: 'main', label: 'main'})
      .then((v) => { __t.hide = v; }, (e) => { __t.hide = ['err', String(e)]; });
    true)JS"));
  ASSERT_TRUE(page.wait_for("__t.hide", Json{{"ok", true}, {"value", nullptr}}, 10s)) << sayo.output();

  // The request acted on the window it came from: the toast hid, the main window stayed.
  EXPECT_TRUE(page.wait_for("document.visibilityState", "hidden", 10s));
  ASSERT_TRUE(page.connect_window(kPage, "main", 30s)) << sayo.output();
  EXPECT_EQ(page.evaluate("document.visibilityState"), Json("visible"));
  EXPECT_TRUE(visible_window("Sayo"));

  // And the main page's own request still acts on the main window.
  ASSERT_TRUE(page.evaluate("__sayo.invoke('plugin:window|hide'); true"));
  EXPECT_TRUE(eventually([] { return !visible_window("Sayo"); }, 10s));
  EXPECT_EQ(sayo.web_processes().size(), 1u);
  EXPECT_TRUE(sayo.running()) << sayo.output();
}

TEST_F(SharedProcess, AfterTheWebProcessDiesBothPagesComeBack) {
  int port = free_port();
  Sayo sayo(home_, port);
  Inspector page(port);
  ASSERT_TRUE(page.connect_window(kPage, "main", 60s)) << sayo.output();
  ASSERT_TRUE(page.evaluate(
      "__sayo.invoke('show_toast', {level: 'info', title: 'Probe', body: 'two windows', durationMs: 600000}); true"));
  ASSERT_TRUE(page.connect_window(kPage, "toast", 60s)) << sayo.output();
  auto before = sayo.web_processes();
  ASSERT_EQ(before.size(), 1u);
  page.disconnect();
  ASSERT_EQ(kill(before[0], SIGKILL), 0);

  // Both windows load their page again, in one new web process.
  for (const char* label : {"main", "toast"}) {
    bool back = false;
    for (int attempt = 0; attempt < 20 && !back; ++attempt) back = page.connect_window(kPage, label, 5s);
    ASSERT_TRUE(back) << label << "\n" << sayo.output();
    EXPECT_TRUE(page.wait_for("typeof window.__sayo", "object", 20s));
  }
  auto after = sayo.web_processes();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after[0], before[0]);
  EXPECT_TRUE(sayo.running()) << sayo.output();
}

}  // namespace
}  // namespace sayo::test
