// Whole dictations of the real program in a sway session (scripts/e2e-env --sway), as a user
// makes them there: `sayo --toggle` bound in sway's keyboard settings starts and ends the
// recording, speech goes to the virtual microphone, and the transcript is typed through the
// compositor's virtual keyboard into a native Wayland GTK field while Sayo's popover and review
// window show, and copied to the clipboard. Sayo's windows must never take the keyboard focus
// from the field.
#include <gtest/gtest.h>

#include "e2e/wayland/wayland_sayo.hpp"

namespace sayo::e2e {
namespace {

using SwayDictation = WaylandDictation;

TEST_F(SwayDictation, TranscriptsReachTheFocusedFieldWhileSayosWindowsShow) {
  EXPECT_TRUE(sayo_->wait_for_line(
      [](const LogLine& l) {
        return l.message == "desktop paths chosen" && l.fields == "display=wayland hotkey=command typing=virtual keyboard";
      },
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
  // The windows a dictation shows were there, and the field kept the focus through them.
  const std::string log = sayo_->log();
  EXPECT_NE(log.find("popover: shown"), std::string::npos) << log;
  Inspector review(inspector_port_);
  EXPECT_TRUE(review.connect_window("review", 10s)) << "no review window";
  EXPECT_TRUE(probe_->active());
}

}  // namespace
}  // namespace sayo::e2e
