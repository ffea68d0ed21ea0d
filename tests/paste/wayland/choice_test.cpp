// The typist a Wayland session gets, chosen on a real compositor in the order the desktops offer
// a way to type: the virtual keyboard (sway), also where a portal offers a keyboard too, else the
// RemoteDesktop portal (KWin), else none. Linked into each compositor's typing test; the rows of
// the compositor the test runs on apply. (tests/paste/portal_test.cpp has the portal's cases
// without a compositor.)
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/portal.hpp"
#include "fake_portal/fake_portal.hpp"
#include "paste/paste.hpp"
#include "paste/remote_desktop.hpp"
#include "paste/wayland_choice.hpp"

namespace sayo::paste {
namespace {

TEST(WaylandTypingChoice, TheFirstPathTheCompositorOffersServes) {
  if (const char* reason = std::getenv("SAYO_WAYLAND_SKIP")) GTEST_SKIP() << reason;
  const char* where = std::getenv("SAYO_WAYLAND_ENV");
  if (!where) GTEST_SKIP() << "needs scripts/sway-env or scripts/wayland-env";

  enum class Portal {
    none,      // none handed over
    session,   // the session bus's own desktop portal
    stand_in,  // a stand-in owning the portal's name, whose RemoteDesktop offers a keyboard
  };
  struct Case {
    std::string compositor;  // SAYO_WAYLAND_ENV
    const char* what;
    Portal portal;
    std::string_view path;
    std::vector<std::string> passed_over;  // what the reasons name, in order
  };
  const Case cases[] = {
      {"sway", "the virtual keyboard before a portal that offers a keyboard", Portal::stand_in, "virtual keyboard", {}},
      {"sway", "the virtual keyboard without a portal", Portal::none, "virtual keyboard", {}},
      // KWin keeps its virtual keyboard for its own input methods.
      {"kwin", "the portal where no virtual keyboard is offered", Portal::session, "remote desktop",
       {"virtual keyboard: the compositor does not offer the virtual-keyboard protocol"}},
      {"kwin", "neither", Portal::none, "none", {"virtual keyboard: ", "; remote desktop: no desktop portal"}},
  };
  std::size_t ran = 0;
  for (const auto& c : cases) {
    if (c.compositor != where) continue;
    SCOPED_TRACE(c.what);
    ++ran;
    std::optional<test::FakePortal> stand_in;
    if (c.portal == Portal::stand_in) stand_in.emplace(1, 1u);
    RemoteDesktopOptions remote;
    if (c.portal != Portal::none) {
      auto portal = display::Portal::open();
      ASSERT_TRUE(portal) << portal.error();
      remote.portal = *portal;
      if (stand_in) {
        ASSERT_TRUE(RemoteDesktopTyping::open(remote)) << "the stand-in offers no keyboard";
      }
    }
    auto choice = choose_wayland_typing({}, std::move(remote));
    EXPECT_EQ(choice.path, c.path) << choice.passed_over;
    ASSERT_NE(choice.injector, nullptr);
    EXPECT_EQ(choice.remote_desktop != nullptr, c.path == "remote desktop");
    EXPECT_NE(choice.clipboard, nullptr) << "both compositors offer data-control";
    std::size_t at = 0;
    for (const auto& reason : c.passed_over) {
      at = choice.passed_over.find(reason, at);
      ASSERT_NE(at, std::string::npos) << reason << " in: " << choice.passed_over;
    }
    if (c.passed_over.empty()) {
      EXPECT_EQ(choice.passed_over, "");
    }

    // Whichever serves, an empty text is typed at once; "none" explains every other text.
    EXPECT_EQ(choice.injector->inject(""), state::InjectorKind::direct);
    if (c.path == "none") {
      const auto typed = choice.injector->inject("words that matter");
      ASSERT_FALSE(typed);
      EXPECT_EQ(typed.error(), kCannotTypeHere);
    }
  }
  EXPECT_GT(ran, 0u) << "no rows for " << where;
}

}  // namespace
}  // namespace sayo::paste
