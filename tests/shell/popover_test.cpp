// The waveform popover through its two commands: made once and placed at the bottom centre,
// reused where it is, never focused, and its log lines.
#include "commands/popover.hpp"
#include "log/log.hpp"
#include "shell/support.hpp"

namespace sayo::test {
namespace {

TEST(Popover, MadeOnceAtTheBottomCentreThenReusedWithoutFocus) {
  log::CaptureLogs logs;
  auto h = shell_app();
  h.probe->set_monitor(host::Monitor{0, 0, 2880, 1800, 2});

  EXPECT_EQ(answer_of(h.probe->invoke("main", "show_waveform_popover")), ok(nullptr));
  auto record = h.probe->window("waveform");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->config.url, "index.html");
  EXPECT_FALSE(record->config.decorations);
  EXPECT_FALSE(record->config.resizable);
  EXPECT_TRUE(record->config.always_on_top);
  EXPECT_FALSE(record->config.accept_focus);
  // In logical pixels the screen is 1440x900, so x = (1440 - 520) / 2 = 460 and y = 900 - 64 - 80
  // = 756, which leaves 80 below the popover.
  EXPECT_EQ(record->x, 460);
  EXPECT_EQ(record->y, 756);
  EXPECT_EQ(record->width, 520);
  EXPECT_EQ(record->height, 64);
  EXPECT_TRUE(record->visible);
  EXPECT_TRUE(logs.contains("INFO sayo_desktop_lib::commands: popover: creating new window"));
  EXPECT_TRUE(logs.contains(
      "INFO sayo_desktop_lib::commands: popover: positioning x=460 y=756 logical_w=1440 logical_h=900"));
  EXPECT_TRUE(logs.contains("INFO sayo_desktop_lib::commands: popover: shown"));

  EXPECT_EQ(answer_of(h.probe->invoke("main", "hide_waveform_popover")), ok(nullptr));
  EXPECT_FALSE(h.probe->window("waveform")->visible);

  // A changed screen does not move a reused popover, and showing it never takes the focus.
  h.probe->set_monitor(host::Monitor{0, 0, 1920, 1080, 1});
  EXPECT_EQ(answer_of(h.probe->invoke("main", "show_waveform_popover")), ok(nullptr));
  record = h.probe->window("waveform");
  EXPECT_TRUE(record->visible);
  EXPECT_FALSE(record->focused);
  EXPECT_EQ(record->x, 460);
  // Place and size are set once, before the first show, so the popover does not appear elsewhere
  // and jump. Reuse is a bare show; placing it again on the new screen would have given x = (1920
  // - 520) / 2 = 700.
  EXPECT_EQ(record->calls, (std::vector<std::string>{"set_position", "set_size", "show", "hide", "show"}));
  EXPECT_EQ(logs.count("popover: reusing existing window"), 1u);
  EXPECT_EQ(logs.count("popover: positioning"), 1u);
}

TEST(Popover, PrimaryMonitorOriginIsAdded) {
  auto h = shell_app();
  h.probe->set_monitor(host::Monitor{1920, 1080, 1920, 1080, 1});
  ASSERT_TRUE(commands::show_popover_window(*h.app));
  auto record = h.probe->window("waveform");
  // Within the screen the place is (1920 - 520) / 2 = 700 and 1080 - 64 - 80 = 936. Without the
  // monitor's origin added, the popover would land outside this monitor.
  EXPECT_EQ(record->x, 1920 + 700);
  EXPECT_EQ(record->y, 1080 + 936);
}

TEST(Popover, WithoutAMonitorItWarnsOnceAndKeepsItsSize) {
  log::CaptureLogs logs;
  auto h = shell_app();
  h.probe->set_monitor(std::nullopt);
  EXPECT_EQ(answer_of(h.probe->invoke("main", "show_waveform_popover")), ok(nullptr));
  // The window exists by now, so this call reuses it without looking up the monitor again: hence
  // one warning for two shows.
  EXPECT_EQ(answer_of(h.probe->invoke("main", "show_waveform_popover")), ok(nullptr));
  auto record = h.probe->window("waveform");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->width, 520);
  EXPECT_EQ(record->height, 64);
  EXPECT_EQ(logs.count("WARN sayo_desktop_lib::commands: popover: primary_monitor returned None"), 1u);
  // Neither set_position nor set_size was called, so the 520x64 comes from how the window was
  // made.
  EXPECT_EQ(record->calls, (std::vector<std::string>{"show", "show"}));
}

TEST(Popover, HideBeforeAnyPopoverIsNullAndMakesNothing) {
  auto h = shell_app();
  // Hiding a popover that was never made succeeds with null, and must not create the window just
  // to hide it.
  EXPECT_EQ(answer_of(h.probe->invoke("main", "hide_waveform_popover")), ok(nullptr));
  EXPECT_FALSE(h.probe->window("waveform"));
}

}  // namespace
}  // namespace sayo::test
