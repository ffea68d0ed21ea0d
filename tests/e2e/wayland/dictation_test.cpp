// Whole dictations of the real program in a KWin session, as a user makes them: the hotkey
// pressed through the test's own RemoteDesktop session reaches Sayo through the desktop's
// GlobalShortcuts, speech goes to the virtual microphone, the recording uploads to the fake
// service, and the transcript is typed through the RemoteDesktop portal into a native Wayland
// GTK text field, exactly, and copied to the clipboard native Wayland applications read.
#include <gtest/gtest.h>

#include <thread>

#include "e2e/wayland/kwin_sayo.hpp"
#include "paste/probe.hpp"

namespace sayo::e2e {
namespace {

using fake::Reply;

// What native Wayland applications get when they paste.
std::string wl_paste() {
  const auto pasted = run({"wl-paste", "--no-newline"}, 5s);
  return pasted.status == 0 ? pasted.out : "<wl-paste failed: " + pasted.out + ">";
}

class KWinDictation : public SayoOnKWin {
 protected:
  void SetUp() override {
    SayoOnKWin::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    speech48_ = read_f32(env("SAYO_E2E_SPEECH"));
    ASSERT_EQ(speech48_.size(), 8u * 48000 * 2);
    probe_.emplace(SAYO_PROBE_WINDOW, paste::test::Probe::Display::wayland);
    ASSERT_TRUE(probe_->ready()) << "the native Wayland probe window did not come up focused";
  }
  void TearDown() override {
    probe_.reset();
    SayoOnKWin::TearDown();
  }

  // One dictation whose upload the service answers with `transcript`: press, speak for eight
  // seconds, press; answers what the field received.
  std::string dictate(const std::string& transcript) {
    const Json body = {{"transcript", transcript}, {"duration_seconds", 8}, {"session_id", ""},
                       {"chunk_index", 0},         {"chunk_total", 1},      {"tier", "free"},
                       {"used_grace", false},      {"balance_cents", 0},    {"remaining_free_seconds", 1784}};
    service_.enqueue("POST", "/api/transcribe", Reply::json(200, body));
    probe_->clear();
    press();
    if (!wait_for_state("Recording")) return "<no recording>\n" + sayo_->log();
    feeder_->play(speech48_);
    // The one fixed wait: the length of the recording itself.
    std::this_thread::sleep_for(8s);
    press();
    return probe_->wait_for(transcript, 60s);
  }

  std::vector<float> speech48_;
  std::optional<paste::test::Probe> probe_;
};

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
