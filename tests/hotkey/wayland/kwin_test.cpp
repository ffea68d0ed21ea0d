// The GlobalShortcuts facility in a private KWin session (scripts/wayland-env), pressed through
// the test's own RemoteDesktop session: the shared behaviour table (behaviour_table.cpp), and
// what the desktop reports as the trigger.
#include <linux/input-event-codes.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "display/portal.hpp"
#include "display/portal_tokens.hpp"
#include "display/session.hpp"
#include "hotkey/behaviour.hpp"
#include "temp_dir.hpp"
#include "wayland/remote_keyboard.hpp"

namespace sayo::hotkey {
namespace {

using namespace std::chrono_literals;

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

INSTANTIATE_TEST_SUITE_P(Portal, KWinHotkey, ::testing::Values(RigMaker{"kwin", PortalRig::make}), rig_name);

}  // namespace
}  // namespace sayo::hotkey
