// Whole dictations of the real program in a KWin session, as a user makes them: the hotkey
// pressed through the test's own RemoteDesktop session reaches Sayo through the desktop's
// GlobalShortcuts, speech goes to the virtual microphone, the recording uploads to the fake
// service, and the transcript is typed through the RemoteDesktop portal into a native Wayland
// GTK text field, exactly, and copied to the clipboard native Wayland applications read.
#include <gtest/gtest.h>

#include "e2e/wayland/wayland_sayo.hpp"

namespace sayo::e2e {
namespace {

using KWinDictation = WaylandDictation;

TEST_F(KWinDictation, TranscriptsReachANativeWaylandFieldExactlyAndTheClipboard) {
  EXPECT_TRUE(sayo_->wait_for_line(
      [](const LogLine& l) { return l.message == "desktop paths chosen" && l.fields.find("typing=remote desktop") != std::string::npos; },
      30s))
      << sayo_->log();
  const std::string transcripts[] = {
      "The quarterly report is ready, send it to the team before noon.",
      "Meet me at the café at noon ☺ 你好",
  };
  for (const auto& transcript : transcripts) {
    SCOPED_TRACE(transcript);
    EXPECT_EQ(dictate(transcript), transcript) << sayo_->log();
    ASSERT_TRUE(wait_for_state("Idle")) << sayo_->log();
    EXPECT_TRUE(eventually([&] { return wl_paste() == transcript; }, 10s, 100ms)) << wl_paste();
  }
  EXPECT_EQ(service_.requests("POST", "/api/transcribe").size(), 2u);
  // Neither the portal session nor a pasted stretch reaches the log.
  const std::string log = sayo_->log();
  EXPECT_EQ(log.find("/org/freedesktop/portal/desktop/session/"), std::string::npos);
  EXPECT_EQ(log.find("☺ 你好"), std::string::npos) << "the pasted stretch";
}

}  // namespace
}  // namespace sayo::e2e
