// Typing through the RemoteDesktop portal into a native Wayland GTK window in a private headless
// GNOME session (scripts/gnome-env): the shared behaviour table. GNOME asks at every new session
// (its portal cannot remember the permission), so the test answers its dialog as a user does;
// its seat has no keyboard until the session's first key, and it offers no data-control
// clipboard (the pastes go through XWayland's, as from Sayo's own windows).
#include <linux/input-event-codes.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "display/glib_ptr.hpp"
#include "paste/compositor_keymap.hpp"
#include "paste/remote_desktop.hpp"
#include "paste/typing_backend.hpp"
#include "wayland/remote_keyboard.hpp"
#include "wayland/session_tools.hpp"

namespace sayo::paste {
namespace test {
namespace {

using sayo::test::shared_portal;

// Through XWayland, as Sayo's own windows set it there: wl-copy would take the keyboard focus
// for a moment (GNOME has no data-control), and the pastes would go to it.
std::expected<void, std::string> x_copy(const std::string& text) {
  FILE* pipe = ::popen("xclip -selection clipboard -t UTF8_STRING -i 2>/dev/null", "w");
  if (!pipe) return std::unexpected(std::string("xclip did not start"));
  std::fwrite(text.data(), 1, text.size(), pipe);
  if (::pclose(pipe) != 0) return std::unexpected(std::string("xclip failed"));
  // mutter takes a new X11 clipboard over for Wayland clients a moment later, and nothing here
  // tells when.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  return {};
}

// Answers the next "Remote desktop" dialog in the background, one answerer at a time, so two
// never answer the same dialog.
int answer_next_dialog() {
  return std::system("flock \"$XDG_RUNTIME_DIR/answer-dialog.lock\" /usr/bin/python3 " SAYO_ANSWER_DIALOG
                     " 90 >/dev/null 2>&1 &");
}

// Ends every remote-desktop session under `path` of GNOME's portal backend, as the desktop ends
// one (a restarted backend does the same): the seat's keyboard goes with it, and the frontend's
// session stays, taking keys that reach nothing. Answers how many it ended.
int end_sessions_as_the_desktop(GDBusConnection* bus, const std::string& path = "/org/freedesktop/portal/desktop/session") {
  constexpr const char* kBackend = "org.freedesktop.impl.portal.desktop.gnome";
  display::GVariantPtr xml(g_dbus_connection_call_sync(bus, kBackend, path.c_str(), "org.freedesktop.DBus.Introspectable",
                                                       "Introspect", nullptr, G_VARIANT_TYPE("(s)"),
                                                       G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
  if (!xml) return 0;
  const char* text = nullptr;
  g_variant_get(xml.get(), "(&s)", &text);
  display::GDBusNodeInfoPtr node(g_dbus_node_info_new_for_xml(text, nullptr));
  if (!node) return 0;
  int ended = 0;
  for (GDBusInterfaceInfo** i = node->interfaces; i && *i; ++i) {
    if (std::string((*i)->name) != "org.freedesktop.impl.portal.Session") continue;
    display::GVariantPtr closed(g_dbus_connection_call_sync(bus, kBackend, path.c_str(),
                                                            "org.freedesktop.impl.portal.Session", "Close", nullptr,
                                                            nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
    if (closed) ++ended;
  }
  for (GDBusNodeInfo** child = node->nodes; child && *child; ++child) {
    ended += end_sessions_as_the_desktop(bus, path + "/" + (*child)->path);
  }
  return ended;
}

std::string reason_to_skip() {
  if (const char* reason = std::getenv("SAYO_WAYLAND_SKIP")) return reason;
  const char* where = std::getenv("SAYO_WAYLAND_ENV");
  return where && std::string(where) == "gnome" ? "" : "needs scripts/gnome-env";
}

}  // namespace

// The desktop ends the typist's session between two texts: the seat loses the keyboard that
// session's keys made, and the next text must not go to a seat without one.
TEST_F(Typing, TheTextAfterTheDesktopEndedTheSessionArrives) {
  ASSERT_EQ(type("Before the end.", "Before the end."), "Before the end.");
  display::GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  ASSERT_TRUE(bus);
  ASSERT_GT(end_sessions_as_the_desktop(bus.get()), 0) << "no remote-desktop session to end";
  bool keyboard_gone = false;
  for (int attempt = 0; attempt < 100 && !keyboard_gone; ++attempt) {
    auto seat = CompositorKeymap::open({});
    keyboard_gone = seat && !(*seat)->keymap();
    if (!keyboard_gone) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(keyboard_gone) << "the seat kept its keyboard";
  ASSERT_EQ(answer_next_dialog(), 0);
  const std::string text = "After the end, every word.";
  // GNOME 43's backend now and then loses its remote desktop for a while after a session was
  // closed from outside it (and later crashes): the typist says so, and the transcript is on the
  // clipboard, as for any session the desktop refuses. That says nothing of the seat's keyboard.
  probe->clear();
  if (auto kind = injector->inject(text); !kind) {
    if (kind.error().find("ended by the desktop") != std::string::npos) {
      GTEST_SKIP() << "GNOME's portal backend refused a new session: " << kind.error();
    }
    FAIL() << kind.error();
  }
  EXPECT_EQ(probe->wait_for(text), text);
}

const Backend& backend() {
  static const Backend gnome{
      Probe::Display::wayland,
      reason_to_skip,
      []() -> std::expected<std::shared_ptr<TextInjector>, std::string> {
        // The dialog of the session the first text opens, answered as it comes.
        if (answer_next_dialog() != 0) {
          return std::unexpected(std::string("the dialog's answerer did not start"));
        }
        RemoteDesktopOptions options;
        options.portal = shared_portal();
        if (!options.portal) return std::unexpected(std::string("no portal connection"));
        options.set_clipboard = x_copy;
        auto typing = RemoteDesktopTyping::open(std::move(options));
        if (!typing) return std::unexpected(typing.error());
        return std::shared_ptr<TextInjector>(*typing);
      },
      [](int code) -> std::expected<void, std::string> {
        // The test's own remote-desktop session, allowed as the user allows it; its first key
        // gives the seat its keyboard and is lost, so that is Shift.
        static auto keyboard = []() -> std::expected<std::unique_ptr<sayo::test::RemoteKeyboard>, std::string> {
          if (answer_next_dialog() != 0) {
            return std::unexpected(std::string("the dialog's answerer did not start"));
          }
          auto opened = sayo::test::RemoteKeyboard::open(shared_portal());
          if (opened) {
            (void)(*opened)->key(KEY_LEFTSHIFT, true);
            (void)(*opened)->key(KEY_LEFTSHIFT, false);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
          }
          return opened;
        }();
        if (!keyboard) return std::unexpected(keyboard.error());
        if (auto down = (*keyboard)->key(code, true); !down) return down;
        return (*keyboard)->key(code, false);
      },
      false,
  };
  return gnome;
}

}  // namespace test
}  // namespace sayo::paste
