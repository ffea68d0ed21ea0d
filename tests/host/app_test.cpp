// The application's lifecycle through the headless host: windows before setup, run events and
// exit paths, close requests, second launches and deep links.
#include "host/headless_app.hpp"

namespace sayo::test {
namespace {

using host::Json;
using host::RunEventKind;

TEST(App, ConfiguredWindowsExistHiddenBeforeSetupRuns) {
  bool seen_hidden_main = false;
  auto b = all_plugins();
  b.setup([&](host::App& app) -> host::Result {
    auto main = app.window("main");
    seen_hidden_main = main && !*main->is_visible();
    return {};
  });
  auto h = start_app(std::move(b));
  EXPECT_TRUE(seen_hidden_main);
  auto record = h.probe->window("main");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->width, 640);
  EXPECT_EQ(record->height, 720);
  EXPECT_FALSE(record->config.resizable);
  EXPECT_TRUE(record->config.center);
  EXPECT_EQ(record->uri, "sayo-app://localhost/index.html");
}

TEST(App, SetupErrorIsReportedWithItsText) {
  auto made = host::headless::make_backend();
  auto b = all_plugins();
  b.setup([](host::App&) -> host::Result { return std::unexpected(std::string("no tmp folder")); });
  auto app = b.build(headless_context(), std::move(made.backend));
  ASSERT_TRUE(app);
  auto started = (*app)->start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Failed to setup app: no tmp folder");
}

struct Recorded {
  std::vector<host::RunEvent> events;
  std::vector<std::string> windows_at_exit_request;
};

int run_until(host::App& app, Recorded& rec, std::function<void(host::App&)> then) {
  return app.run([&rec, then](host::App& a, const host::RunEvent& e) {
    rec.events.push_back(e);
    if (e.kind == RunEventKind::ready) host::defer_on_main([&a, then] { then(a); });
    if (e.kind == RunEventKind::exit_requested) {
      for (auto& w : a.windows()) {
        rec.windows_at_exit_request.push_back(w->label());
        static_cast<void>(w->destroy());
      }
    }
  });
}

TEST(App, ExitRequestReachesTheHandlerThenEndsTheLoopWithItsCode) {
  auto made = host::headless::make_backend();
  auto app = all_plugins().build(headless_context(), std::move(made.backend));
  ASSERT_TRUE(app);
  Recorded rec;
  int code = run_until(**app, rec, [](host::App& a) {
    host::WindowConfig toast;
    toast.label = "toast";
    ASSERT_TRUE(a.create_window(toast));
    a.exit(3);
    a.exit(4);  // a second request while exiting changes nothing
  });
  EXPECT_EQ(code, 3);
  ASSERT_EQ(rec.events.size(), 3u);
  EXPECT_EQ(rec.events[0].kind, RunEventKind::ready);
  EXPECT_EQ(rec.events[1].kind, RunEventKind::exit_requested);
  EXPECT_EQ(rec.events[1].code, 3);
  EXPECT_EQ(rec.events[2].kind, RunEventKind::exit);
  EXPECT_EQ(rec.windows_at_exit_request, (std::vector<std::string>{"main", "toast"}));
  EXPECT_EQ(made.probe->destroyed(), (std::vector<std::string>{"main", "toast"}));
  host::detail::set_main_loop_ended(false);
}

TEST(App, MenuQuitEndsWithZeroWithoutAnExitRequest) {
  auto made = host::headless::make_backend();
  auto app = all_plugins().build(headless_context(), std::move(made.backend));
  ASSERT_TRUE(app);
  Recorded rec;
  int code = run_until(**app, rec, [](host::App& a) { a.quit_from_menu(); });
  EXPECT_EQ(code, 0);
  ASSERT_EQ(rec.events.size(), 2u);
  EXPECT_EQ(rec.events[1].kind, RunEventKind::exit);
  EXPECT_TRUE(made.probe->destroyed().empty());
  host::detail::set_main_loop_ended(false);
}

TEST(App, CloseRequestCanBeTurnedIntoHiding) {
  auto h = start_app(all_plugins(), headless_context(), {"review"});
  h->window("main")->on_event([](host::Window& w, host::WindowEvent& e) {
    if (e.kind != host::WindowEventKind::close_requested) return;
    e.prevent_close = true;
    static_cast<void>(w.hide());
  });
  bool review_destroyed = false;
  h->window("review")->on_event([&](host::Window&, host::WindowEvent& e) {
    if (e.kind == host::WindowEventKind::destroyed) review_destroyed = true;
  });
  ASSERT_TRUE(h->window("main")->show());
  ASSERT_TRUE(h->window("main")->close());
  ASSERT_TRUE(h->window("review")->close());
  host::headless::pump();
  ASSERT_TRUE(h->window("main"));
  EXPECT_FALSE(h.probe->window("main")->visible);
  EXPECT_EQ(h->window("review"), nullptr);
  EXPECT_TRUE(review_destroyed);
  EXPECT_FALSE(h->window("review") && h->window("review")->show());
}

TEST(App, WindowLabelsAreCheckedAndUnique) {
  auto h = start_app(all_plugins());
  for (std::string label : {"", "a\"b", "with space", "main"}) {
    SCOPED_TRACE(label);
    host::WindowConfig w;
    w.label = label;
    EXPECT_FALSE(h->create_window(w));
  }
  host::WindowConfig ok;
  ok.label = "waveform";
  ok.visible = true;
  ASSERT_TRUE(h->create_window(ok));
  EXPECT_TRUE(h.probe->window("waveform")->visible);
}

TEST(App, SecondLaunchHandsItsArgumentsToTheCallback) {
  std::vector<std::string> got_args;
  std::string got_cwd;
  auto b = all_plugins();
  host::App::Builder builder;
  builder.plugin(host::plugins::single_instance([&](host::App&, const std::vector<std::string>& args,
                                                    const std::string& cwd) {
    got_args = args;
    got_cwd = cwd;
  }));
  builder.plugin(host::plugins::deep_link());
  auto h = start_app(std::move(builder));
  h->handle_launch_args({"sayo", "--flag"}, false, "/first");
  EXPECT_TRUE(got_args.empty());  // the instance's own launch is not a second launch
  h->handle_launch_args({"sayo", "x"}, true, "/somewhere");
  EXPECT_EQ(got_args, (std::vector<std::string>{"sayo", "x"}));
  EXPECT_EQ(got_cwd, "/somewhere");
}

TEST(App, DeepLinksOfTheConfiguredSchemeReachTheFacility) {
  auto h = start_app(all_plugins());
  // A link that arrived with the instance's own launch waits for the first handler.
  h->handle_launch_args({"sayo", "sayo://auth/callback?code=first"}, false, "/");
  std::vector<std::vector<std::string>> got;
  h->on_open_url([&](const std::vector<std::string>& urls) { got.push_back(urls); });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], std::vector<std::string>{"sayo://auth/callback?code=first"});

  h->handle_launch_args({"sayo", "--x", "SAYO://auth/callback?code=2", "https://sayo.app", "sayo-app://localhost/"},
                        true, "/");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], std::vector<std::string>{"SAYO://auth/callback?code=2"});
  EXPECT_EQ(h->deep_link_current(), std::vector<std::string>{"SAYO://auth/callback?code=2"});
  EXPECT_EQ(answer_of(h.probe->invoke("main", "plugin:deep-link|get_current")),
            ok(Json::array({"SAYO://auth/callback?code=2"})));

  h->handle_launch_args({"sayo", "plain-argument"}, true, "/");
  EXPECT_EQ(got.size(), 2u);
  // The desktop entry declares the schemes: nothing to register at run time, nothing to warn about.
  EXPECT_TRUE(h->register_deep_link_schemes());
}

TEST(App, WithoutTheDeepLinkPluginLinksAreOrdinaryArguments) {
  host::App::Builder b;
  b.plugin(host::plugins::single_instance({}));
  auto h = start_app(std::move(b));
  bool called = false;
  h->on_open_url([&](const std::vector<std::string>&) { called = true; });
  h->handle_launch_args({"sayo", "sayo://auth/callback?code=x"}, true, "/");
  EXPECT_FALSE(called);
}

TEST(App, ManagedStateIsOneSharedValuePerType) {
  struct Data {
    int n;
  };
  auto h = start_app(all_plugins());
  EXPECT_EQ(h->state<Data>(), nullptr);
  auto data = std::make_shared<Data>(Data{7});
  h->manage(data);
  EXPECT_EQ(h->state<Data>(), data);
  EXPECT_EQ(h->state<int>(), nullptr);
}

}  // namespace
}  // namespace sayo::test
