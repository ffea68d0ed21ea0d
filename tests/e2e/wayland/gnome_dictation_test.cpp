// Whole dictations of the real program in a GNOME session (scripts/e2e-env --gnome), as a user
// makes them there: `sayo --toggle` bound in GNOME's keyboard settings starts and ends the
// recording, the desktop's "Remote desktop" dialog is allowed when it comes (GNOME 43 asks at
// every start of Sayo), and the transcript reaches a native Wayland GTK field through the
// RemoteDesktop portal, exactly from the first character, while Sayo's windows show; the
// clipboard holds it. The seat has no keyboard until Sayo's first key.
#include <gtest/gtest.h>

#include <cstdlib>

#include "e2e/wayland/wayland_sayo.hpp"

namespace sayo::e2e {
namespace {

using GnomeDictation = WaylandDictation;

TEST_F(GnomeDictation, TheFirstDictationAfterTheStartArrivesExactly) {
  expect_paths([](const std::string& fields) {
    return fields == "display=wayland hotkey=command typing=remote desktop";
  });
  // The dialog of the session Sayo opens for its first text, allowed as a user allows it.
  ASSERT_EQ(std::system("/usr/bin/python3 " SAYO_ANSWER_DIALOG " 120 >/dev/null 2>&1 &"), 0);
  // Read through XWayland: wl-paste would take the focus for a moment (GNOME has no
  // data-control).
  dictate_two([] { return run({"xclip", "-o", "-selection", "clipboard"}, 5s).out; });
  EXPECT_TRUE(probe_->active()) << "Sayo's windows took the focus";
  // GNOME 43's portal cannot remember the permission: the permissions step says it asks at
  // every start.
  Json session = page_call(main_page(), "get_desktop_session", Json::object());
  EXPECT_EQ(session["value"]["typing_permission_remembered"], false) << session;
  EXPECT_EQ(session["value"]["typing_permission"], "granted") << session;
  EXPECT_EQ(sayo_->log().find("/org/freedesktop/portal/desktop/session/"), std::string::npos);
}

}  // namespace
}  // namespace sayo::e2e
