/*
 * Sends real key presses through a rig and checks the edges a HotkeyController puts on its
 * channel. SetUp joins the rig's facility, the controller and the receiver; a test must then bind
 * a chord before it presses keys, and edges() collects what came. Each collection empties the
 * channel, so the next check starts clean.
 */
#include <linux/input-event-codes.h>

#include "hotkey/behaviour.hpp"

namespace sayo::hotkey {

using namespace std::chrono_literals;
using state::HotkeyEdge;

const std::vector<HotkeyEdge> kOnePress{HotkeyEdge::pressed, HotkeyEdge::released};

void HotkeyBehaviour::SetUp() {
  auto rig = GetParam().make();
  // The skip also returns from SetUp and keeps the test body from running, so the empty members
  // are never used.
  if (!rig) GTEST_SKIP() << rig.error();
  rig_ = std::move(*rig);
  auto [tx, rx] = rt::unbounded_channel<state::HotkeyEvent>();
  rx_.emplace(std::move(rx));
  controller_.emplace(rig_->facility(), std::move(tx));
}

std::vector<HotkeyEdge> HotkeyBehaviour::edges(std::chrono::milliseconds first, std::chrono::milliseconds quiet) {
  std::vector<HotkeyEdge> out;
  auto wait = first;
  bool waited_for_release = false;
  while (true) {
    if (auto e = rx_->recv_for(wait)) {
      out.push_back(e->edge);
      wait = quiet;
      waited_for_release = false;
      continue;
    }
    // A press whose release is still on its way is not the end: a loaded desktop portal can
    // take longer than the quiet time between the two.
    if (!out.empty() && out.back() == HotkeyEdge::pressed && !waited_for_release) {
      // This longer wait is granted once per press. If no release comes within `first`, the lone
      // press is returned and the comparison fails instead of looping forever.
      waited_for_release = true;
      wait = first;
      continue;
    }
    return out;
  }
}

TEST_P(HotkeyBehaviour, TapGivesOnePressedAndOneReleasedOnlyForTheChord) {
  ASSERT_TRUE(controller_->rebind("Ctrl+Shift+Semicolon"));
  tap({KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_SEMICOLON});
  EXPECT_EQ(edges(), kOnePress);
  // Other chords on the same key are not ours.
  tap({KEY_LEFTCTRL, KEY_SEMICOLON});
  tap({KEY_LEFTSHIFT, KEY_SEMICOLON});
  // When nothing should come, the whole first wait is spent, so it is shorter than the default
  // five seconds.
  EXPECT_TRUE(edges(1500ms).empty());
  tap({KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_SEMICOLON});
  EXPECT_EQ(edges(), kOnePress);
}

TEST_P(HotkeyBehaviour, HoldingTheChordTwoSecondsGivesExactlyOneEdgeEach) {
  ASSERT_TRUE(controller_->rebind("Ctrl+Shift+Semicolon"));
  // Two seconds is long enough for a keyboard to repeat the key, and the repeats must not show up
  // as more presses.
  rig_->press({KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_SEMICOLON}, 2s);
  EXPECT_EQ(edges(), kOnePress);
}

TEST_P(HotkeyBehaviour, RebindMovesTheChordAndAParseErrorKeepsIt) {
  ASSERT_TRUE(controller_->rebind("Ctrl+Shift+Semicolon"));
  ASSERT_TRUE(controller_->rebind("Alt+KeyK"));
  tap({KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_SEMICOLON});
  EXPECT_TRUE(edges(1500ms).empty()) << "the old chord is let go";
  tap({KEY_LEFTALT, KEY_K});
  EXPECT_EQ(edges(), kOnePress);

  auto bad = controller_->rebind("Alt+F99");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("parse chord: ")) << bad.error();
  EXPECT_EQ(controller_->chord(), "Alt+KeyK");
  // The error alone does not prove that the old chord is still registered, so it is pressed again.
  tap({KEY_LEFTALT, KEY_K});
  EXPECT_EQ(edges(), kOnePress);

  // And back: the first chord works again.
  ASSERT_TRUE(controller_->rebind("Ctrl+Shift+Semicolon"));
  tap({KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_SEMICOLON});
  EXPECT_EQ(edges(), kOnePress);
}

}  // namespace sayo::hotkey
