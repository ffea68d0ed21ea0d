// Whole dictations of the real program in a KWin session, as a user makes them: the hotkey
// pressed through the test's own RemoteDesktop session reaches Sayo through the desktop's
// GlobalShortcuts, speech goes to the virtual microphone, the recording uploads to the fake
// service, and the transcript is typed through the RemoteDesktop portal into a native Wayland
// GTK text field, exactly, and copied to the clipboard native Wayland applications read.
#include <gtest/gtest.h>

#include <thread>

#include "e2e/wayland/wayland_sayo.hpp"

namespace sayo::e2e {
namespace {

using KWinDictation = WaylandDictation;

TEST_F(KWinDictation, TranscriptsReachANativeWaylandFieldExactlyAndTheClipboard) {
  expect_paths([](const std::string& fields) { return fields.find("typing=remote desktop") != std::string::npos; });
  dictate_two(wl_paste);
  EXPECT_EQ(service_.requests("POST", "/api/transcribe").size(), 2u);
  // Neither the portal session nor a pasted stretch reaches the log.
  const std::string log = sayo_->log();
  EXPECT_EQ(log.find("/org/freedesktop/portal/desktop/session/"), std::string::npos);
  EXPECT_EQ(log.find("☺ 你好"), std::string::npos) << "the pasted stretch";
}

// The desktop reports the chord released when its key goes up; its modifiers may follow tens of
// milliseconds later. A reply that comes back meanwhile must not be typed into held modifiers.
TEST_F(KWinDictation, ModifiersLetGoAfterTheHotkeysKeyLoseNoCharacters) {
  struct Release {
    std::chrono::milliseconds shift_after, control_after;
  };
  const Release releases[] = {{30ms, 60ms}, {100ms, 100ms}};
  const std::string transcript = "Hello from Wayland, seven tests passed.";
  for (const auto& release : releases) {
    SCOPED_TRACE(std::to_string(release.shift_after.count()) + " ms, " +
                 std::to_string(release.control_after.count()) + " ms");
    auto stop = [&] {
      for (int code : {KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_SEMICOLON}) ASSERT_TRUE(keyboard_->key(code, true));
      std::this_thread::sleep_for(50ms);
      ASSERT_TRUE(keyboard_->key(KEY_SEMICOLON, false));
      std::this_thread::sleep_for(release.shift_after);
      ASSERT_TRUE(keyboard_->key(KEY_LEFTSHIFT, false));
      std::this_thread::sleep_for(release.control_after - release.shift_after);
      ASSERT_TRUE(keyboard_->key(KEY_LEFTCTRL, false));
    };
    EXPECT_EQ(dictate(transcript, stop), transcript) << sayo_->log();
    ASSERT_TRUE(wait_for_state("Idle")) << sayo_->log();
  }
}

}  // namespace
}  // namespace sayo::e2e
