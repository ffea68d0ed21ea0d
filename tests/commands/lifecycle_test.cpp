// Start-up and shutdown callbacks through the headless host.
#include "commands/desktop.hpp"
#include "commands/lifecycle.hpp"
#include "host/headless_app.hpp"
#include "log/log.hpp"
#include "web_assets/web_assets.hpp"

namespace sayo::test {
namespace {

// The labels toast and review join the main window, which gives the three windows the exit test
// counts. The tests here pass no set-up function, and the toggle test relies on that: no engine
// exists.
HeadlessApp lifecycle_app(host::SetupFn setup = {}) {
  return start_app(commands::app_builder(std::move(setup)), headless_context(), {"toast", "review"});
}

// The whole list is compared, so a plugin added, dropped or moved fails here.
TEST(Lifecycle, PluginsAreRegisteredInTheirOrder) {
  auto h = lifecycle_app();
  EXPECT_EQ(h->plugin_names(), (std::vector<std::string>{"single-instance", "opener", "notification", "dialog",
                                                          "clipboard-manager", "deep-link", "global-shortcut",
                                                          "autostart"}));
}

TEST(Lifecycle, ExitRequestDestroysEveryWindow) {
  auto h = lifecycle_app();
  commands::handle_run_event(*h.app, host::RunEvent{host::RunEventKind::ready});
  commands::handle_run_event(*h.app, host::RunEvent{host::RunEventKind::exit});
  // Neither ready nor exit may touch the windows; only the exit request that follows destroys
  // them.
  EXPECT_EQ(h->windows().size(), 3u);
  commands::handle_run_event(*h.app, host::RunEvent{host::RunEventKind::exit_requested, 0});
  EXPECT_TRUE(h->windows().empty());
  EXPECT_EQ(h.probe->destroyed().size(), 3u);
}

TEST(Lifecycle, SecondLaunchRaisesTheMainWindowAndPassesDeepLinksOn) {
  auto h = lifecycle_app();
  std::vector<std::string> links;
  h->on_open_url([&](const std::vector<std::string>& urls) { links.insert(links.end(), urls.begin(), urls.end()); });
  h->handle_launch_args({"sayo", "sayo://auth/callback?code=abc"}, true, "/tmp");
  auto main = h.probe->window("main");
  ASSERT_TRUE(main);
  // The order counts: the window is restored and shown before it is given the focus.
  EXPECT_EQ(main->calls, (std::vector<std::string>{"unminimize", "show", "set_focus"}));
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->focused);
  // The program's own name is not passed on as a link.
  EXPECT_EQ(links, std::vector<std::string>{"sayo://auth/callback?code=abc"});
}

TEST(Lifecycle, SecondLaunchWithoutAMainWindowDoesNothing) {
  auto h = lifecycle_app();
  // With the window gone, the handler must cope with finding none and must not make a new one.
  ASSERT_TRUE(h->window("main")->destroy());
  commands::handle_second_instance(*h.app, {"sayo"}, "/");
  EXPECT_FALSE(h.probe->window("main"));
}

// `sayo --toggle` presses the hotkey and never raises a window: the focused application must
// keep the focus. Before set-up has made the engine there is nothing to press.
TEST(Lifecycle, SecondLaunchWithToggleShowsNoWindow) {
  auto h = lifecycle_app();
  log::CaptureLogs logs;
  h->handle_launch_args({"sayo", "--toggle"}, true, "/tmp");
  // An empty call list is stricter than a hidden window: it also rules out a show that was undone
  // afterwards.
  EXPECT_TRUE(h.probe->window("main")->calls.empty());
  EXPECT_FALSE(h.probe->window("main")->visible);
  EXPECT_TRUE(logs.contains("WARN sayo_desktop_lib::commands: toggle before start-up finished; ignored"));
}

// The first element is taken as the program's name and skipped. After it the option may stand
// anywhere but must match whole, and an empty list is simply no toggle.
TEST(Lifecycle, ToggleIsAskedByItsOptionOnly) {
  EXPECT_TRUE(commands::asks_toggle({"sayo", "--toggle"}));
  EXPECT_TRUE(commands::asks_toggle({"/usr/bin/sayo", "sayo://auth/callback", "--toggle"}));
  EXPECT_FALSE(commands::asks_toggle({"--toggle"}));  // the program's own name
  EXPECT_FALSE(commands::asks_toggle({"sayo", "--toggled"}));
  EXPECT_FALSE(commands::asks_toggle({"sayo"}));
  EXPECT_FALSE(commands::asks_toggle({}));
}

TEST(Lifecycle, ContextIsMadeFromTheEmbeddedAssets) {
  auto context = commands::create_context(web_assets::embedded_assets());
  EXPECT_EQ(context.host.identifier, "app.sayo.desktop");
  // Compares addresses, not contents: the context must refer to the embedded files and not copy
  // them.
  EXPECT_EQ(context.host.assets.files.data(), web_assets::embedded_assets().files.data());
  ASSERT_EQ(context.host.windows.size(), 1u);
  EXPECT_EQ(context.host.windows[0].label, "main");
}

}  // namespace
}  // namespace sayo::test
