// Framework and plugin commands from pages: the capability by window label, the opener's scope,
// and the dialog, clipboard and window commands.
#include "host/headless_app.hpp"

#include <future>
#include <mutex>

namespace sayo::test {
namespace {

using host::Json;

// The "settings-extra" rows use the same commands and arguments shape as rows granted to other
// windows, so their refusal comes from the window label alone. The last three rows turn it round:
// "main" is a listed window, yet these commands are refused there.
TEST(Plugins, CapabilityDecidesByWindowLabelAndCommand) {
  auto h = start_app(all_plugins(), headless_context(), {"toast", "review", "waveform", "settings-extra"});
  struct Case {
    const char* window;
    const char* command;
    Json args;
    bool allowed;
  };
  const Case cases[] = {
      {"main", "plugin:window|show", {{"label", "main"}}, true},
      {"toast", "plugin:window|hide", {{"label", "toast"}}, true},
      {"waveform", "plugin:window|start_dragging", {{"label", "waveform"}}, true},
      {"review", "plugin:clipboard-manager|write_text", {{"text", "copied"}}, true},
      {"settings-extra", "plugin:window|show", {{"label", "settings-extra"}}, false},
      {"settings-extra", "plugin:clipboard-manager|write_text", {{"text", "x"}}, false},
      {"main", "plugin:global-shortcut|register", {{"shortcut", "Ctrl+A"}}, false},
      {"main", "plugin:shell|execute", {{"program", "sh"}}, false},
      {"main", "plugin:window|set_fullscreen", {{"label", "main"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " " + c.command);
    // Each answer is awaited before the next call, so the effects checked after the loop are
    // complete and in table order.
    auto envelope = answer_of(h.probe->invoke(c.window, c.command, c.args));
    if (c.allowed) {
      // The permitted commands in this table produce no value, so success is exactly {"ok": true,
      // "value": null}. A refusal must name both the command and the window.
      EXPECT_EQ(envelope, ok(nullptr));
    } else {
      EXPECT_EQ(envelope, err(std::string(c.command) + " not allowed on window \"" + c.window + "\""));
    }
  }
  EXPECT_TRUE(h.probe->window("main")->visible);
  // Two rows write text, but the one from "settings-extra" carries "x" and is refused. A single
  // "copied" entry shows that the refusal comes before the clipboard is touched, not just in the
  // answer.
  EXPECT_EQ(h.probe->clipboard(), std::vector<std::string>{"copied"});
}

TEST(Plugins, TheAppsOwnCommandsAreOutsideTheCapability) {
  auto b = all_plugins();
  // The handler echoes the calling window's label, so the answer proves both that the call got
  // here and that it came from the window the capability does not list. Returning true marks the
  // command as handled.
  b.invoke_handler([](host::App&, host::Invocation& call) {
    call.reply.ok(call.window);
    return true;
  });
  auto h = start_app(std::move(b), headless_context(), {"unlisted"});
  EXPECT_EQ(answer_of(h.probe->invoke("unlisted", "get_settings")), ok("unlisted"));
}

// The scope is matched against the raw text of the address: upper case, a leading blank, an inner
// blank or a line break is enough for a refusal. Schemes are not enough either, since one settings
// address opens and another with the same scheme does not.
TEST(Plugins, OpenerOpensOnlyAddressesInItsScope) {
  auto h = start_app(all_plugins());
  struct Case {
    std::string url;
    bool opens;
  };
  const Case cases[] = {
      {"https://sayo.app/dashboard", true},
      {"http://localhost:8080/x?y=1#z", true},
      {"mailto:support@sayo.app", true},
      {"tel:+15551234", true},
      {std::string(app_config::kAccessibilitySettingsUrl), true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"sayo-app://localhost/index.html", false},
      {"sayo://auth/callback?code=x", false},
      {"x-apple.systempreferences:com.apple.preference.other", false},
      {"https://sayo.app/a b", false},
      {"https://sayo.app/\nfile:///etc/passwd", false},
      {" https://sayo.app", false},
      {"HTTPS://SAYO.APP", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto envelope = answer_of(h.probe->invoke("main", "plugin:opener|open_url", {{"url", c.url}}));
    EXPECT_EQ(envelope["ok"], c.opens) << envelope;
    // For the empty address only the refusal itself is checked, not its wording.
    if (!c.opens && !c.url.empty()) {
      EXPECT_EQ(envelope["error"], "Not allowed to open url " + c.url);
    }
  }
  // Five rows have `opens` set, so five recorded addresses mean that no refused row was handed to
  // the desktop.
  EXPECT_EQ(h.probe->opened_urls().size(), 5u);

  // Naming a program in `with` is refused even for a web address that passes the scope on its own.
  // The count below stays at five, so nothing was opened before the refusal.
  auto with_app = answer_of(
      h.probe->invoke("main", "plugin:opener|open_url", {{"url", "https://sayo.app"}, {"with", "firefox"}}));
  EXPECT_EQ(with_app["ok"], false);
  EXPECT_EQ(h.probe->opened_urls().size(), 5u);
}

TEST(Plugins, FolderDialogAnswersThePathOrNull) {
  auto h = start_app(all_plugins());
  const Json options = {{"options", {{"directory", true}, {"multiple", false}, {"title", "Choose a project folder"}}}};
  // The scripted reply must be set before the command is invoked. It is a list, but with
  // `multiple` false the page gets the single path as a plain string.
  h.probe->answer_dialogs_with(std::vector<std::string>{"/home/u/project"});
  EXPECT_EQ(answer_of(h.probe->invoke("main", "plugin:dialog|open", options)), ok("/home/u/project"));
  // With no reply to give, the page gets a successful null, not an error.
  h.probe->answer_dialogs_with(std::nullopt);
  EXPECT_EQ(answer_of(h.probe->invoke("main", "plugin:dialog|open", options)), ok(nullptr));
  auto dialogs = h.probe->dialogs();
  // Both requests are recorded, including the one answered with null. The assertion stops the test
  // here if that fails, so the indexing below stays in range.
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_TRUE(dialogs[0].directory);
  EXPECT_EQ(dialogs[0].title, "Choose a project folder");
}

TEST(Plugins, ArgumentsAndFailuresAreAnswered) {
  auto h = start_app(all_plugins());
  // A missing argument and one of the wrong type, as in the next call, give different messages.
  // Both name the command and the argument.
  EXPECT_EQ(answer_of(h.probe->invoke("main", "plugin:clipboard-manager|write_text", Json::object())),
            err("command plugin:clipboard-manager|write_text missing required key text"));
  EXPECT_EQ(answer_of(h.probe->invoke("main", "plugin:opener|open_url", {{"url", 5}})),
            err("invalid args `url` for command `plugin:opener|open_url`: invalid type: integer `5`, expected a string"));
  // The switch stays on for the rest of this test. The probe belongs to this app, so other tests
  // are not affected.
  h.probe->fail_clipboard(true);
  EXPECT_EQ(answer_of(h.probe->invoke("main", "plugin:clipboard-manager|write_text", {{"text", "x"}})),
            err("the clipboard is not available"));
  // No extra windows were passed to start_app, so "review" does not exist here. The command gets
  // through the capability and fails only when the window is looked up.
  EXPECT_EQ(answer_of(h.probe->invoke("main", "plugin:window|show", {{"label", "review"}})),
            err("window not found: review"));
  // The opener answers once the desktop has tried to start the handler.
  h.probe->fail_launches(true);
  EXPECT_EQ(answer_of(h.probe->invoke("main", "plugin:opener|open_url", {{"url", "https://sayo.app"}})),
            err("no handler for https://sayo.app"));
  // Granted by the capability but not served by this host.
  EXPECT_EQ(answer_of(h.probe->invoke("main", "plugin:menu|new")), err("command plugin:menu|new not found"));
}

// A clipboard writer that never answers (a compositor that stopped) holds a native write only
// for the clipboard's limit.
TEST(Plugins, ANativeClipboardWriteWaitsOnlyItsLimit) {
  auto h = start_app(all_plugins());
  // The writer may be called from another thread than the test's, so the list of callbacks is
  // guarded.
  std::mutex mutex;
  std::vector<host::App::ClipboardDone> waiting;
  // Keeping `done` without calling it is what makes the clipboard silent.
  h->set_clipboard_writer([&](std::string, host::App::ClipboardDone done) {
    std::lock_guard lock(mutex);
    waiting.push_back(std::move(done));
  });
  // The write blocks its caller, so it runs on its own thread while this one measures the wait.
  auto written = std::async(std::launch::async, [&] { return h->clipboard_write_text("words"); });
  // The extra twenty seconds are slack for a loaded machine, so the test checks that the wait
  // ends, not that it ends exactly at the limit.
  const bool ready = written.wait_for(host::App::kClipboardLimit + std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(ready) << "the write outlived the clipboard's limit";
  {
    std::lock_guard lock(mutex);  // a late answer lets a write that waited on go
    for (auto& done : waiting) done(std::unexpected(std::string("late")));
  }
  // get() has no time limit of its own, so the callbacks above must be answered first or a failing
  // test would hang here.
  const auto result = written.get();
  // If the write was still waiting, the answer "late" may be what ended it, so the timeout message
  // is checked only when the write ended by itself.
  if (ready) {
    EXPECT_EQ(result, host::Result(std::unexpected(std::string("the clipboard did not answer in time"))));
  }
}

// The refusal names the plugin, not the window, which sets it apart from a refusal by the
// capability. Window commands work although no window plugin was added to the builder.
TEST(Plugins, CommandsOfAPluginThatIsNotRegisteredAreRefused) {
  host::App::Builder b;
  b.plugin(host::plugins::opener());
  auto h = start_app(std::move(b));
  EXPECT_EQ(answer_of(h.probe->invoke("main", "plugin:dialog|open", Json::object())), err("plugin dialog not found"));
  EXPECT_EQ(answer_of(h.probe->invoke("main", "plugin:window|hide", {{"label", "main"}})), ok(nullptr));
}

TEST(Plugins, PageEmitReachesEveryWindow) {
  auto h = start_app(all_plugins(), headless_context(), {"toast"});
  std::vector<Json> native;
  // The native listener is set before the page emits, and gets the payload as JSON.
  h->listen("probe", [&](const Json& p) { native.push_back(p); });
  const Json emit_args = {{"event", "probe"}, {"payload", {{"n", 1}}}};
  EXPECT_EQ(answer_of(h.probe->invoke("main", "plugin:event|emit", emit_args)), ok(nullptr));
  // A name with a blank and an exclamation mark is refused, and must not add an event to the
  // counts below.
  EXPECT_EQ(answer_of(h.probe->invoke("main", "plugin:event|emit", {{"event", "bad name!"}}))["ok"], false);
  // Deliveries to pages run on the loop, so it is pumped before the other window's record is read.
  host::headless::pump();
  EXPECT_EQ(h.probe->window("toast")->events.size(), 1u);
  EXPECT_EQ(native, (std::vector<Json>{Json{{"n", 1}}}));
}

}  // namespace
}  // namespace sayo::test
