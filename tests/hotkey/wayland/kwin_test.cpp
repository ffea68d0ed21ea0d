// The GlobalShortcuts facility in a private KWin session (scripts/wayland-env), pressed through
// the test's own RemoteDesktop session: the shared behaviour table (behaviour_table.cpp), and
// what the desktop reports as the trigger.
#include <linux/input-event-codes.h>

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "display/portal.hpp"
#include "display/portal_tokens.hpp"
#include "display/session.hpp"
#include "hotkey/behaviour.hpp"
#include "temp_dir.hpp"
#include "wayland/remote_keyboard.hpp"
#include "wayland/session_tools.hpp"

namespace sayo::hotkey {
namespace {

using namespace std::chrono_literals;
using test::command_output;

display::SessionInfo this_session() {
  return display::detect_session([](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  });
}

class PortalRig final : public HotkeyRig {
 public:
  static std::expected<std::unique_ptr<HotkeyRig>, std::string> make() {
    if (const char* why = std::getenv("SAYO_WAYLAND_SKIP")) return std::unexpected(std::string(why));
    if (!std::getenv("SAYO_WAYLAND_ENV")) return std::unexpected(std::string("needs scripts/wayland-env"));
    auto rig = std::unique_ptr<PortalRig>(new PortalRig);
    // Inside a running session these are faults, not reasons to skip.
    auto portal = display::Portal::open();
    if (!portal) {
      ADD_FAILURE() << portal.error();
      return std::unexpected(portal.error());
    }
    rig->portal_ = *portal;
    auto keyboard = test::RemoteKeyboard::open(rig->portal_);
    if (!keyboard) {
      ADD_FAILURE() << "no remote keyboard: " << keyboard.error();
      return std::unexpected("no remote keyboard: " + keyboard.error());
    }
    rig->keyboard_ = std::move(*keyboard);
    const auto session = this_session();
    const char* config = std::getenv("XDG_CONFIG_HOME");
    rig->facility_ = open_portal_shortcuts(
        {rig->portal_, display::PortalTokens::at(rig->dir_.path() / "portal-tokens.json"),
         session.desktop_is("KDE"), session_keymap(session, config ? config : ""), 20s, 60s});
    return rig;
  }

  std::shared_ptr<ShortcutFacility> facility() override { return facility_; }
  // A new keyboard session (after the portal restarted, the old one is gone).
  std::expected<void, std::string> reopen_keyboard() {
    keyboard_.reset();
    auto keyboard = test::RemoteKeyboard::open(portal_);
    if (!keyboard) return std::unexpected(keyboard.error());
    keyboard_ = std::move(*keyboard);
    return {};
  }
  void press(const std::vector<int>& keys, std::chrono::milliseconds held) override {
    auto sent = keyboard_->chord(keys, held);
    ASSERT_TRUE(sent) << sent.error();
  }

 private:
  PortalRig() = default;
  test::TempDir dir_;
  std::shared_ptr<display::Portal> portal_;
  std::unique_ptr<test::RemoteKeyboard> keyboard_;
  std::shared_ptr<ShortcutFacility> facility_;
};

INSTANTIATE_TEST_SUITE_P(Portal, HotkeyBehaviour, ::testing::Values(RigMaker{"kwin", PortalRig::make}), rig_name);

using KWinHotkey = HotkeyBehaviour;

// What KWin reports for the bound chord is what the settings show: Plasma names Ctrl+Shift+;
// by the keysym after Shift.
TEST_P(KWinHotkey, TheDesktopsTriggerIsReported) {
  EXPECT_EQ(controller_->trigger(), std::nullopt);
  ASSERT_TRUE(controller_->rebind("Ctrl+Shift+Semicolon"));
  EXPECT_EQ(controller_->trigger(), "Ctrl+:");
  ASSERT_TRUE(controller_->rebind("Ctrl+Shift+KeyK"));
  EXPECT_EQ(controller_->trigger(), "Ctrl+Shift+K");
  tap({KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_K});
  EXPECT_EQ(edges(), (std::vector{state::HotkeyEdge::pressed, state::HotkeyEdge::released}));
}

// The process that owns the portal's name on this session's bus; 0 when none does.
pid_t portal_pid() {
  const std::string out = command_output(
      "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method "
      "org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.portal.Desktop 2>/dev/null");
  const auto at = out.find("uint32 ");
  return at == std::string::npos ? 0 : static_cast<pid_t>(std::stol(out.substr(at + 7)));
}

// The portal stops (a crash, an update) while Sayo runs: the bus starts it again for the next
// call, the hotkey is bound again, and the Hotkey tab's note says what happened.
TEST_P(KWinHotkey, APortalThatRestartsGetsTheHotkeyBoundAgain) {
  ASSERT_TRUE(controller_->rebind("Ctrl+Shift+KeyK"));
  tap({KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_K});
  ASSERT_EQ(edges(), (std::vector{state::HotkeyEdge::pressed, state::HotkeyEdge::released}));

  const pid_t portal = portal_pid();
  ASSERT_GT(portal, 0) << "no portal on the session bus";
  ASSERT_EQ(::kill(portal, SIGTERM), 0);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline && (portal_pid() == portal || !controller_->trigger())) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_NE(portal_pid(), portal) << "the portal did not stop";
  ASSERT_EQ(controller_->trigger(), "Ctrl+Shift+K") << "the hotkey was not bound again; note: "
                                                    << controller_->note().value_or("none");
  const std::string note = controller_->note().value_or("");
  EXPECT_TRUE(note.starts_with("The desktop's shortcuts portal stopped at ")) << note;
  EXPECT_NE(note.find("; Sayo bound the hotkey again at "), std::string::npos) << note;

  auto* rig = dynamic_cast<PortalRig*>(rig_.get());
  ASSERT_TRUE(rig);
  auto reopened = rig->reopen_keyboard();
  ASSERT_TRUE(reopened) << reopened.error();
  tap({KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_K});
  EXPECT_EQ(edges(), (std::vector{state::HotkeyEdge::pressed, state::HotkeyEdge::released}));
}

INSTANTIATE_TEST_SUITE_P(Portal, KWinHotkey, ::testing::Values(RigMaker{"kwin", PortalRig::make}), rig_name);

}  // namespace
}  // namespace sayo::hotkey
