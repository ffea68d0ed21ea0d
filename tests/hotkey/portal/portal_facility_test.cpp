// The GlobalShortcuts facility against a stand-in portal on a private session bus
// (dbus-run-session): what it asks of the portal on each kind of desktop, how the portal's
// signals become edges, and every way a registration can fail.
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "display/portal.hpp"
#include "display/portal_tokens.hpp"
#include "fake_portal/fake_portal.hpp"
#include "hotkey/hotkey.hpp"
#include "log/log.hpp"
#include "temp_dir.hpp"

namespace sayo::hotkey {
namespace {

using namespace std::chrono_literals;
using state::HotkeyEdge;
using test::FakePortal;

// Wires the whole path a signal takes: portal connection, shortcut facility, controller, channel.
// The constructor opens the portal, so each test creates its FakePortal first.
struct Rig {
  explicit Rig(bool plasma, std::chrono::milliseconds bind_limit = 10s) {
    auto opened = display::Portal::open();
    EXPECT_TRUE(opened) << (opened ? "" : opened.error());
    // gtest's ASSERT macros do not compile in a constructor, so a failed open is recorded as a
    // test failure and setup goes on with a null portal.
    if (opened) portal = *opened;
    facility = open_portal_shortcuts({portal, tokens, plasma, KeymapNames{"", "us", "", ""}, 10s, bind_limit});
    auto [t, r] = rt::unbounded_channel<state::HotkeyEvent>();
    rx.emplace(std::move(r));
    controller.emplace(facility, std::move(t));
  }
  // Collects edges until the channel goes quiet: up to 2 s for the first, then 300 ms after each
  // one. A press and release therefore cost about 300 ms beyond their arrival, while an expected
  // empty result takes the full 2 s.
  std::vector<HotkeyEdge> edges() {
    std::vector<HotkeyEdge> out;
    auto wait = 2000ms;
    while (auto e = rx->recv_for(wait)) {
      out.push_back(e->edge);
      wait = 300ms;
    }
    return out;
  }

  // Declaration order matters: tokens is initialised from dir, and destruction runs backwards, so
  // the controller goes before the receiver, facility and portal, and the directory goes last.
  test::TempDir dir;
  std::shared_ptr<display::PortalTokens> tokens =
      display::PortalTokens::at(dir.path() / "portal-tokens.json");
  std::shared_ptr<display::Portal> portal;
  std::shared_ptr<ShortcutFacility> facility;
  std::optional<rt::Receiver<state::HotkeyEvent>> rx;
  std::optional<HotkeyController> controller;
};

// Compared as a whole sequence, so a doubled press or a missing release fails too.
const std::vector<HotkeyEdge> kOnePress{HotkeyEdge::pressed, HotkeyEdge::released};

TEST(PortalShortcuts, BindsThroughBindShortcutsAndTurnsSignalsIntoEdges) {
  FakePortal fake;
  Rig rig(false);
  log::CaptureLogs logs;
  ASSERT_TRUE(rig.controller->rebind("Ctrl+Shift+Semicolon"));
  const auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, "CreateSession");
  EXPECT_TRUE(calls[0].shortcuts.empty());
  EXPECT_EQ(calls[1].method, "BindShortcuts");
  ASSERT_EQ(calls[1].shortcuts.size(), 1u);
  const auto& shortcut = calls[1].shortcuts[0];
  // The id is the chord in lower case with dashes for the plus signs: Ctrl+Shift+Semicolon gives
  // ctrl-shift-semicolon after the sayo-record- prefix.
  EXPECT_EQ(shortcut.id, "sayo-record-ctrl-shift-semicolon");
  EXPECT_EQ(shortcut.preferred_trigger, "CTRL+SHIFT+semicolon");
  EXPECT_FALSE(shortcut.description.empty());
  const std::string session = calls[0].session_handle;
  EXPECT_EQ(calls[1].session_handle, session);
  EXPECT_EQ(rig.controller->trigger(), "CTRL+SHIFT+semicolon");
  EXPECT_TRUE(logs.contains("hotkey trigger from the desktop trigger=CTRL+SHIFT+semicolon"));
  EXPECT_FALSE(logs.contains(session)) << "the session's handle stays out of the log";

  // One edge each way per press; a repeated signal, another session's or another shortcut's,
  // and a look-alike from another bus client are not edges.
  fake.activate(session, shortcut.id);
  fake.activate(session, shortcut.id);
  fake.activate(session + "x", shortcut.id);
  fake.activate(session, "another");
  fake.activate_as_stranger(session, shortcut.id);
  fake.deactivate(session, shortcut.id);
  fake.deactivate(session, shortcut.id);
  // Seven signals were sent; only the first activation and the first deactivation count.
  EXPECT_EQ(rig.edges(), kOnePress);
}

TEST(PortalShortcuts, OnPlasmaTheShortcutGoesWithCreateSessionUnderAStableToken) {
  FakePortal fake;
  std::string token;
  {
    Rig rig(true);
    ASSERT_TRUE(rig.controller->rebind("Ctrl+Shift+Semicolon"));
    auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 1u) << "no BindShortcuts: Plasma would open its settings";
    ASSERT_EQ(calls[0].shortcuts.size(), 1u);
    // On the us layout Shift+semicolon types a colon, so Shift is taken up by the symbol and
    // CTRL+SHIFT+semicolon becomes CTRL+colon. Alt+KeyK below has no Shift to fold in and stays
    // ALT+k.
    EXPECT_EQ(calls[0].shortcuts[0].preferred_trigger, "CTRL+colon");
    token = calls[0].session_token;
    EXPECT_EQ(rig.tokens->get(display::kShortcutsSessionToken), token);

    // A new chord is a new shortcut in a new session under the same token; the old one closes.
    const std::string first = calls[0].session_handle;
    ASSERT_TRUE(rig.controller->rebind("Alt+KeyK"));
    calls = fake.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].session_token, token);
    EXPECT_EQ(calls[1].shortcuts[0].id, "sayo-record-alt-keyk");
    EXPECT_EQ(calls[1].shortcuts[0].preferred_trigger, "ALT+k");
    // The close may reach the fake after rebind has returned, so poll for up to 1 s (50 times 20
    // ms).
    for (int i = 0; i < 50 && fake.closed_sessions().empty(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(fake.closed_sessions(), std::vector<std::string>{first});
    // calls[0] is still the first chord's call, since the fake appends to its list. Its session is
    // closed, so this activation must add no edge to the press that follows.
    fake.activate(first, calls[0].shortcuts[0].id);
    fake.activate(calls[1].session_handle, "sayo-record-alt-keyk");
    fake.deactivate(calls[1].session_handle, "sayo-record-alt-keyk");
    EXPECT_EQ(rig.edges(), kOnePress);
  }
  // The next start files the shortcut under the same token (the same token file).
  Rig again(true);
  // This rig has a temporary directory of its own, so the token is first written to its file; the
  // facility under test is then built over that store by hand.
  auto stored = display::PortalTokens::at(again.dir.path() / "portal-tokens.json");
  ASSERT_TRUE(stored->set(display::kShortcutsSessionToken, token));
  auto facility = open_portal_shortcuts({again.portal, stored, true, KeymapNames{"", "us", "", ""}, 10s, 10s});
  ASSERT_TRUE(facility->register_shortcut(*parse_chord("Alt+KeyK"), [](HotkeyEdge) {}));
  EXPECT_EQ(fake.calls().back().session_token, token);
}

TEST(PortalShortcuts, TheTriggerFollowsTheDesktop) {
  FakePortal fake;
  FakePortal::Behaviour stored;
  stored.trigger = "Meta+R";  // the keys the desktop kept from an earlier choice of the user's
  fake.set_behaviour("BindShortcuts", stored);
  Rig rig(false);
  log::CaptureLogs logs;
  ASSERT_TRUE(rig.controller->rebind("Ctrl+Shift+Semicolon"));
  // The controller reports the keys the desktop answered with, not CTRL+SHIFT+semicolon, which was
  // only a preference.
  EXPECT_EQ(rig.controller->trigger(), "Meta+R");
  const auto call = fake.calls().back();
  fake.shortcuts_changed(call.session_handle, call.shortcuts[0].id, "Ctrl+Alt+D");
  for (int i = 0; i < 100 && rig.controller->trigger() != "Ctrl+Alt+D"; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(rig.controller->trigger(), "Ctrl+Alt+D");
  EXPECT_TRUE(logs.contains("INFO sayo_desktop_lib::hotkey::desktop: hotkey trigger changed by the desktop trigger=Ctrl+Alt+D"));
}

// A portal that stops (a crash, an update) takes its sessions along: a press in progress ends,
// and the hotkey is bound again as soon as a portal answers. The Hotkey tab says what happened.
TEST(PortalShortcuts, APortalThatRestartsGetsTheHotkeyBoundAgain) {
  // An optional, so the portal can be destroyed and made again while the rig, and with it the
  // controller, lives through both.
  std::optional<FakePortal> fake;
  fake.emplace();
  Rig rig(false);
  ASSERT_TRUE(rig.controller->rebind("Ctrl+Shift+Semicolon"));
  const std::string id = "sayo-record-ctrl-shift-semicolon";
  const std::string first = fake->calls()[0].session_handle;
  // No deactivation follows: the press is left open, so only the portal's going can produce the
  // release expected below.
  fake->activate(first, id);
  EXPECT_EQ(rig.edges(), std::vector<HotkeyEdge>{HotkeyEdge::pressed});

  fake.reset();
  EXPECT_EQ(rig.edges(), std::vector<HotkeyEdge>{HotkeyEdge::released}) << "the press ended with the portal";
  EXPECT_EQ(rig.controller->trigger(), std::nullopt) << "nothing binds the keys meanwhile";
  // No portal answers on this bus until another takes the name.
  for (int i = 0; i < 250 && !rig.controller->note(); ++i) std::this_thread::sleep_for(20ms);
  const std::string waiting = rig.controller->note().value_or("");
  EXPECT_TRUE(waiting.starts_with("The desktop's shortcuts portal stopped at ")) << waiting;
  EXPECT_TRUE(waiting.ends_with("; Sayo binds the hotkey again when it is back.")) << waiting;

  fake.emplace();
  // The new fake starts with an empty list, so two calls mean a complete new CreateSession and
  // BindShortcuts, made without any rebind from the test.
  ASSERT_TRUE(fake->wait_for_calls(2, 20s)) << "the hotkey was not bound again";
  const auto calls = fake->calls();
  EXPECT_EQ(calls[0].method, "CreateSession");
  // The token is the last segment of the session handle's path, so the text after the final slash
  // of the first handle must come back as the new call's token.
  EXPECT_EQ(calls[0].session_token, first.substr(first.rfind('/') + 1)) << "under the same token";
  EXPECT_EQ(calls[1].method, "BindShortcuts");
  for (int i = 0; i < 250 && !rig.controller->trigger(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(rig.controller->trigger(), "CTRL+SHIFT+semicolon");
  EXPECT_EQ(rig.controller->chord(), "Ctrl+Shift+Semicolon");
  const std::string bound = rig.controller->note().value_or("");
  // The words up to "stopped at " take 42 characters; comparing 51 also covers the nine after
  // them, so the second note must keep the stop time of the first instead of giving a new one.
  EXPECT_EQ(bound.substr(0, 51), waiting.substr(0, 51)) << bound;
  EXPECT_NE(bound.find("; Sayo bound the hotkey again at "), std::string::npos) << bound;
  fake->activate(calls[1].session_handle, id);
  fake->deactivate(calls[1].session_handle, id);
  EXPECT_EQ(rig.edges(), kOnePress);
  // A chord the user sets afresh starts with a clean slate.
  ASSERT_TRUE(rig.controller->rebind("Alt+KeyK"));
  EXPECT_EQ(rig.controller->note(), std::nullopt);
}

TEST(PortalShortcuts, EveryRefusalIsTheRegistrationErrorAndLeavesNothingBound) {
  struct Case {
    const char* name;
    std::string method;
    FakePortal::Behaviour behaviour;
    std::string error;
  };
  FakePortal::Behaviour cancelled, refused, no_keys, dropped, stall, failed;
  cancelled.code = 1;
  refused.code = 2;
  no_keys.trigger = "";
  dropped.drop_shortcuts = true;
  stall.stall = true;
  failed.dbus_error = "not allowed";
  const Case cases[] = {
      {"dialog cancelled", "BindShortcuts", cancelled,
       "register chord: the desktop did not bind Ctrl+Shift+Semicolon (cancelled by the user)"},
      {"session refused", "CreateSession", refused,
       "register chord: the desktop refused a shortcut session (ended by the desktop)"},
      {"bound without keys", "BindShortcuts", no_keys,
       "register chord: the desktop bound no keys to Ctrl+Shift+Semicolon (they may belong to another shortcut)"},
      {"left out", "BindShortcuts", dropped,
       "register chord: the desktop bound no keys to Ctrl+Shift+Semicolon (they may belong to another shortcut)"},
      {"no answer", "BindShortcuts", stall,
       "register chord: the desktop portal did not answer GlobalShortcuts.BindShortcuts within 300 ms"},
      {"error", "CreateSession", failed, "register chord: GlobalShortcuts.CreateSession: not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePortal fake;
    Rig rig(false, 300ms);
    // Bound while the fake still behaves, so that each refusal has a previous chord to take away.
    // With the behaviour set first, this rebind would fail.
    ASSERT_TRUE(rig.controller->rebind("Alt+KeyK"));
    fake.set_behaviour(c.method, c.behaviour);
    auto result = rig.controller->rebind("Ctrl+Shift+Semicolon");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(rig.controller->chord(), std::nullopt);
    EXPECT_EQ(rig.controller->trigger(), std::nullopt);
    // The refused session is closed, and so is the previous chord's.
    const auto calls = fake.calls();
    // When BindShortcuts fails, a second session already exists, so two close: Alt+KeyK's and the
    // new one. When CreateSession fails there is no second session, and only Alt+KeyK's closes.
    const std::size_t closed = c.method == "BindShortcuts" ? 2 : 1;
    for (int i = 0; i < 100 && fake.closed_sessions().size() < closed; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(fake.closed_sessions().size(), closed);
    fake.activate(calls[0].session_handle, "sayo-record-alt-keyk");
    EXPECT_TRUE(rig.edges().empty());
  }
}

}  // namespace
}  // namespace sayo::hotkey
