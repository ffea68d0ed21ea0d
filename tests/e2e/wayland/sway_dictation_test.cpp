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
  expect_paths([](const std::string& fields) {
    return fields == "display=wayland hotkey=command typing=virtual keyboard";
  });
  dictate_two(wl_paste);
  // The windows a dictation shows were there, and the field kept the focus through them.
  const std::string log = sayo_->log();
  EXPECT_NE(log.find("popover: shown"), std::string::npos) << log;
  Inspector review(inspector_port_);
  EXPECT_TRUE(review.connect_window("review", 10s)) << "no review window";
  EXPECT_TRUE(probe_->active());
}

}  // namespace
}  // namespace sayo::e2e
