// The typist set-up chooses for the session and what the pages learn of it: the start-up line
// naming it, get_desktop_session's typing and typing_permission, and request_typing_permission,
// which answers once, after the choice. Built three times: without a compositor (an X11
// session, and a Wayland session that offers nothing), on sway (scripts/sway-env) and on KWin
// with its portals (scripts/wayland-env); the rows of the session the test runs in apply.
#include <cstdlib>
#include <optional>
#include <string>

#include "commands/desktop.hpp"
#include "log/log.hpp"
#include "paste/paste.hpp"
#include "shell/support.hpp"

namespace sayo::test {
namespace {

using host::Json;

// "" without a compositor, else the compositor scripts/sway-env or scripts/wayland-env started.
std::string where_we_run() {
  const char* where = std::getenv("SAYO_WAYLAND_ENV");
  return where ? where : "";
}

struct Session {
  TempDir dir;
  ShellApp h = shell_app();
  std::shared_ptr<FakeShortcuts> shortcuts = std::make_shared<FakeShortcuts>();
  commands::StartedTasks tasks;
  std::shared_ptr<commands::AppData> data;

  // Runs set-up as start-up does, with the typist of the session (`wayland` or X11).
  std::expected<void, std::string> start(bool wayland) {
    auto env = setup_env(dir.path(), shortcuts);
    env.injector = nullptr;
    std::map<std::string, std::string> vars = {{"XDG_DATA_HOME", (dir.path() / "data").string()},
                                               {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                                               {"XDG_RUNTIME_DIR", (dir.path() / "runtime").string()},
                                               {"USER", "ada"},
                                               {"HOSTNAME", "lab"}};
    if (wayland) {
      const char* display = std::getenv("WAYLAND_DISPLAY");
      vars["WAYLAND_DISPLAY"] = display ? display : "wayland-0";
      vars["XDG_SESSION_TYPE"] = "wayland";
    }
    env.env = env_of(std::move(vars));
    auto done = commands::run_setup(*h.app, setup_inputs(dir.path()), std::move(env), &tasks);
    data = h.app->state<commands::AppData>();
    return done;
  }

  ~Session() {
    settle_hotkey(tasks, data);
    if (data) data->state_events.send(state::event::Shutdown{});
    host::headless::pump_until([&] {
      return (!tasks.machine || tasks.machine->is_finished()) && (!tasks.bridge || tasks.bridge->is_finished());
    });
    host::headless::pump();
  }
};

constexpr std::string_view kNothingToAllow =
    "This desktop lets no application type into other windows (it offers neither a virtual keyboard nor the "
    "remote-desktop portal), so there is nothing to allow; transcripts go to the clipboard.";

TEST(TypingPath, TheSessionsTypistIsNamedAndItsPermissionAnswered) {
  if (const char* reason = std::getenv("SAYO_WAYLAND_SKIP")) GTEST_SKIP() << reason;
  const std::string where = where_we_run();
  // Without a compositor, a Wayland session here reaches neither a compositor nor a bus.
  std::optional<ScopedEnv> no_display, no_bus;
  if (where.empty()) {
    no_display.emplace("WAYLAND_DISPLAY", "/nonexistent/sayo-test/wayland-0");
    no_bus.emplace("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/sayo-test/bus");
  }

  struct Case {
    std::string where;
    const char* what;
    bool wayland;
    std::string typing;
    std::optional<Json> requested;  // request_typing_permission's value; none: kNothingToAllow
    std::string permission_after;
  };
  const Case cases[] = {
      {"", "an X11 session", false, "x11", Json("not_needed"), "not_needed"},
      {"", "a Wayland session offering no way to type", true, "none", std::nullopt, "not_needed"},
      {"sway", "sway's virtual keyboard", true, "virtual keyboard", Json("not_needed"), "not_needed"},
      // KWin's portal starts a session for an application without an app id without asking.
      {"kwin", "KWin's remote-desktop portal", true, "remote desktop", Json("granted"), "granted"},
  };
  std::size_t ran = 0;
  for (const auto& c : cases) {
    if (c.where != where) continue;
    SCOPED_TRACE(c.what);
    ++ran;
    log::CaptureLogs logs;
    Session s;
    ASSERT_TRUE(s.start(c.wayland));

    // Asked at once, while start-up may still be choosing: the answer waits for the choice.
    auto requested = s.h.probe->invoke("main", "request_typing_permission");
    const std::string display = c.wayland ? "wayland" : "x11";
    const std::string chosen = "INFO sayo_desktop_lib::commands: desktop paths chosen display=" + display +
                               " hotkey=" + (c.wayland ? "portal" : "x11") + " typing=" + c.typing;
    ASSERT_TRUE(host::headless::pump_until([&] { return logs.contains(chosen); }, std::chrono::seconds(90)))
        << ::testing::PrintToString(logs.lines());
    auto answer = requested.wait(std::chrono::seconds(90));
    ASSERT_TRUE(answer) << "request_typing_permission was not answered";
    EXPECT_EQ(*answer, c.requested ? ok(*c.requested) : err(std::string(kNothingToAllow)));
    host::headless::pump();
    EXPECT_EQ(requested.answers(), 1);
    EXPECT_EQ(logs.count("desktop paths chosen"), 1u);
    EXPECT_EQ(logs.contains("WARN sayo_desktop_lib::commands: no way to type on this desktop"), c.typing == "none");

    auto session = answer_of(s.h.probe->invoke("main", "get_desktop_session"));
    ASSERT_EQ(session["ok"], true) << session.dump();
    EXPECT_EQ(session["value"]["display"], display);
    EXPECT_EQ(session["value"]["typing"], c.typing);
    EXPECT_EQ(session["value"]["typing_permission"], c.permission_after);
    // KWin 5.27's portal (version 1) cannot remember the permission; the other paths ask nothing.
    EXPECT_EQ(session["value"]["typing_permission_remembered"], false);

    // The engine's typist is the stand-in set-up made; it now answers as the chosen one does.
    if (auto engine = s.data->desktop->pending_typing()) {
      EXPECT_EQ(engine->inject(""), state::InjectorKind::direct);
      if (c.typing == "none") {
        const auto typed = engine->inject("words that matter");
        ASSERT_FALSE(typed);
        EXPECT_EQ(typed.error(), paste::kCannotTypeHere);
      }
    } else {
      EXPECT_FALSE(c.wayland) << "a Wayland session's typist is chosen on the start-up task";
    }
  }
  EXPECT_GT(ran, 0u) << "no rows for " << where;
}

// Before the request, the remote-desktop path answers that the desktop has not been asked yet.
TEST(TypingPath, TheRemoteDesktopPermissionIsUnknownUntilAsked) {
  if (const char* reason = std::getenv("SAYO_WAYLAND_SKIP")) GTEST_SKIP() << reason;
  if (where_we_run() != "kwin") GTEST_SKIP() << "needs scripts/wayland-env";
  log::CaptureLogs logs;
  Session s;
  ASSERT_TRUE(s.start(true));
  ASSERT_TRUE(host::headless::pump_until([&] { return logs.contains("desktop paths chosen"); }, std::chrono::seconds(90)));
  auto session = answer_of(s.h.probe->invoke("main", "get_desktop_session"));
  EXPECT_EQ(session["value"]["typing"], "remote desktop") << session.dump();
  EXPECT_EQ(session["value"]["typing_permission"], "unknown") << session.dump();
}

}  // namespace
}  // namespace sayo::test
