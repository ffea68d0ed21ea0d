/*
 * Tests the controller against a fake facility that stores the handlers it is given, so a test can
 * play the desktop by calling one directly. A rebind goes from the controller to the facility, and
 * an edge goes from the stored handler to the channel the test reads. The last test covers the
 * next step, where forward_hotkey_events passes those edges on as state events.
 */
#include <chrono>
#include <map>

#include <gtest/gtest.h>

#include "hotkey/hotkey.hpp"
#include "log/log.hpp"

namespace sayo::hotkey {
namespace {

using state::HotkeyEdge;
using state::HotkeyEvent;

// Records the facility calls in order; registration can be made to fail.
class RecordingFacility : public ShortcutFacility {
 public:
  std::expected<void, std::string> register_shortcut(const Chord& chord, ShortcutHandler handler) override {
    // The call is noted before the refusal, so refused attempts are in the list too. Only the
    // key's name is kept, so chords that differ just in their modifiers look alike here.
    calls.push_back("register " + chord.key);
    if (refuse) return std::unexpected(std::string("taken"));
    handlers[chord.key] = std::move(handler);
    return {};
  }
  std::expected<void, std::string> unregister_shortcut(const Chord& chord) override {
    calls.push_back("unregister " + chord.key);
    handlers.erase(chord.key);
    // The handler is gone, yet an error is returned. Every test that rebinds or drops a bound
    // controller thus also shows that a failed unregistration does not stop it.
    return std::unexpected(std::string("ignored by the controller"));
  }
  std::vector<std::string> calls;
  std::map<std::string, ShortcutHandler> handlers;
  bool refuse = false;
};

TEST(HotkeyController, RebindUnbindsTheOldChordBeforeBindingTheNewOne) {
  auto facility = std::make_shared<RecordingFacility>();
  auto [tx, rx] = rt::unbounded_channel<HotkeyEvent>();
  HotkeyController controller(facility, tx);
  log::CaptureLogs logs;

  ASSERT_TRUE(controller.rebind("Ctrl+Shift+Semicolon"));
  ASSERT_TRUE(controller.rebind("Alt+KeyK"));
  ASSERT_TRUE(controller.rebind("Alt+KeyK"));  // the bound chord again: unbound, then bound again
  // The first bind has nothing to let go, so it makes one call and the two later ones make two
  // each, five in all.
  EXPECT_EQ(facility->calls, (std::vector<std::string>{"register Semicolon", "unregister Semicolon", "register KeyK",
                                                       "unregister KeyK", "register KeyK"}));
  EXPECT_EQ(controller.chord(), "Alt+KeyK");
  // Two lines come from binding Alt+KeyK twice; the first bind logs a different chord.
  EXPECT_EQ(logs.count("INFO sayo_desktop_lib::hotkey::desktop: hotkey bound chord=Alt+KeyK"), 2u);
}

TEST(HotkeyController, ParseFailureChangesNothing) {
  auto facility = std::make_shared<RecordingFacility>();
  auto [tx, rx] = rt::unbounded_channel<HotkeyEvent>();
  HotkeyController controller(facility, tx);
  ASSERT_TRUE(controller.rebind("Ctrl+Shift+Semicolon"));
  auto result = controller.rebind("Ctrl+Nope");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "parse chord: " + parse_chord("Ctrl+Nope").error());
  EXPECT_EQ(controller.chord(), "Ctrl+Shift+Semicolon");
  // The one call is the first registration. The text is parsed before the old chord is unbound, so
  // a bad one never reaches the facility.
  EXPECT_EQ(facility->calls.size(), 1u);
}

TEST(HotkeyController, RefusedRegistrationLeavesNoChordBound) {
  auto facility = std::make_shared<RecordingFacility>();
  auto [tx, rx] = rt::unbounded_channel<HotkeyEvent>();
  HotkeyController controller(facility, tx);
  ASSERT_TRUE(controller.rebind("Ctrl+Shift+Semicolon"));
  // From here the old chord can still be let go but no new one can be taken.
  facility->refuse = true;
  auto result = controller.rebind("Alt+KeyK");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "register chord: taken");
  // The old chord was unbound before the refused attempt and is not bound again, so the controller
  // reports none rather than a chord that no longer works.
  EXPECT_EQ(controller.chord(), std::nullopt);
  EXPECT_TRUE(facility->handlers.empty());
}

TEST(HotkeyController, HandlerLogsAndSendsEveryEdgeAsItComes) {
  auto facility = std::make_shared<RecordingFacility>();
  auto [tx, rx] = rt::unbounded_channel<HotkeyEvent>();
  HotkeyController controller(facility, tx);
  ASSERT_TRUE(controller.rebind("Ctrl+Shift+Semicolon"));
  log::CaptureLogs logs;
  // at() throws if the controller registered nothing under this key.
  auto& handler = facility->handlers.at("Semicolon");
  const auto before = std::chrono::steady_clock::now();
  for (auto edge : {HotkeyEdge::pressed, HotkeyEdge::pressed, HotkeyEdge::released}) handler(edge);
  const auto after = std::chrono::steady_clock::now();
  std::vector<HotkeyEdge> edges;
  // Starting from `before` puts the first edge's time under the same check as the rest: each must
  // lie between the previous one and `after`.
  state::EdgeTime last = before;
  while (auto e = rx.try_recv()) {
    edges.push_back(e->edge);
    // Each edge carries when the handler saw it, in the order they came.
    EXPECT_GE(e->at, last);
    EXPECT_LE(e->at, after);
    last = e->at;
  }
  // Two presses in a row both come through, so the controller does not filter repeats; whoever
  // reads the channel has to expect them.
  EXPECT_EQ(edges, (std::vector{HotkeyEdge::pressed, HotkeyEdge::pressed, HotkeyEdge::released}));
  EXPECT_EQ(logs.count("INFO sayo_desktop_lib::hotkey::desktop: hotkey event received edge=Pressed"), 2u);
  EXPECT_EQ(logs.count("INFO sayo_desktop_lib::hotkey::desktop: hotkey event received edge=Released"), 1u);
}

TEST(HotkeyController, DroppingTheControllerReleasesTheChannel) {
  auto facility = std::make_shared<RecordingFacility>();
  auto [tx, rx] = rt::unbounded_channel<HotkeyEvent>();
  {
    // The sender is moved in, so the test keeps none of its own that could hold the channel open.
    HotkeyController controller(facility, std::move(tx));
    ASSERT_TRUE(controller.rebind("Ctrl+Shift+Semicolon"));
  }
  // The test still shares ownership of the facility, so it can be inspected after the controller
  // is gone.
  EXPECT_TRUE(facility->handlers.empty());
  // The error must be `closed`, not just an empty channel: the stored handler and the controller
  // have both let go of their senders.
  EXPECT_EQ(rx.try_recv().error(), rt::RecvError::closed);
}

TEST(ForwardHotkeyEvents, ForwardsInOrderUntilTheChannelCloses) {
  auto [hotkey_tx, hotkey_rx] = rt::unbounded_channel<HotkeyEvent>();
  auto [machine_tx, machine_rx] = rt::unbounded_channel<state::StateEvent>();
  // The edges get made-up times of t0 plus 0, 1 and 2 seconds, so a forwarder that stamped them
  // anew would be noticed.
  const state::EdgeTime t0 = std::chrono::steady_clock::now();
  int n = 0;
  for (auto edge : {HotkeyEdge::pressed, HotkeyEdge::released, HotkeyEdge::pressed})
    hotkey_tx.send({edge, t0 + std::chrono::seconds(n++)});
  { auto gone = std::move(hotkey_tx); }
  // The block above destroys the sender first. The call runs on this thread, so with a sender
  // still alive it would never return.
  forward_hotkey_events(std::move(hotkey_rx), machine_tx);  // returns once the channel is drained and closed
  std::vector<std::string> seen;
  // The count starts again so that each received edge is compared with the time it was sent with.
  n = 0;
  while (auto e = machine_rx.try_recv()) {
    seen.push_back(std::string(state::log_form(*e)));
    EXPECT_EQ(std::get<state::event::Hotkey>(*e).at, t0 + std::chrono::seconds(n++)) << "the edge's own time";
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Hotkey(Pressed)", "Hotkey(Released)", "Hotkey(Pressed)"}));
}

}  // namespace
}  // namespace sayo::hotkey
