// The typist a Wayland session gets where the compositor offers no virtual keyboard, decided by
// what the desktop portal serves, and the typing permission the RemoteDesktop path asks for:
// against the stand-in portal on a private session bus (no compositor: its display is
// unreachable, as on a desktop that keeps the virtual keyboard to itself).
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "fake_portal/fake_portal.hpp"
#include "paste/paste.hpp"
#include "paste/remote_desktop.hpp"
#include "paste/wayland_choice.hpp"

namespace sayo::paste {
namespace {

using namespace std::chrono_literals;
using test::FakePortal;

constexpr std::uint32_t kKeyboard = 1, kPointer = 2;
constexpr const char* kNoCompositor = "/nonexistent/sayo-test/wayland-0";

std::shared_ptr<display::Portal> connect() {
  auto portal = display::Portal::open();
  EXPECT_TRUE(portal) << portal.error();
  return portal ? *portal : nullptr;
}

bool eventually(const std::function<bool()>& done) {
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

std::vector<std::string> methods(const FakePortal& fake) {
  std::vector<std::string> out;
  for (const auto& call : fake.calls()) out.push_back(call.method);
  return out;
}

TEST(WaylandTypingChoice, WithoutAVirtualKeyboardThePortalServesWhereItOffersAKeyboard) {
  struct Case {
    const char* what;
    bool portal;                                 // a desktop portal owns its name on the bus
    std::optional<std::uint32_t> remote_devices; // what its RemoteDesktop offers, where it has one
    std::string_view path;
    std::string remote_reason;                   // how passed_over ends
  };
  const Case cases[] = {
      {"no portal connection", false, std::nullopt, "none", "; remote desktop: no desktop portal"},
      {"a portal without RemoteDesktop", true, std::nullopt, "none",
       "; remote desktop: the desktop offers no remote-desktop portal ("},
      {"RemoteDesktop without a keyboard", true, kPointer, "none",
       "; remote desktop: the desktop's remote-desktop portal offers no keyboard"},
      {"RemoteDesktop with a keyboard", true, kKeyboard | kPointer, "remote desktop", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<FakePortal> fake;
    RemoteDesktopOptions remote;
    if (c.portal) {
      fake.emplace(1, c.remote_devices);
      remote.portal = connect();
    }
    WaylandTypingOptions options;
    options.display_name = kNoCompositor;
    auto choice = choose_wayland_typing(options, std::move(remote));
    EXPECT_EQ(choice.path, c.path) << choice.passed_over;
    ASSERT_NE(choice.injector, nullptr);
    EXPECT_EQ(choice.clipboard, nullptr);
    EXPECT_TRUE(choice.passed_over.starts_with("virtual keyboard: ")) << choice.passed_over;
    if (!c.remote_reason.empty()) {
      EXPECT_NE(choice.passed_over.find(c.remote_reason), std::string::npos) << choice.passed_over;
    }
    EXPECT_EQ(choice.injector->inject(""), state::InjectorKind::direct);
    if (c.path == "none") {
      EXPECT_EQ(choice.remote_desktop, nullptr);
      const auto typed = choice.injector->inject("words that matter");
      ASSERT_FALSE(typed);
      EXPECT_EQ(typed.error(), kCannotTypeHere);
    } else {
      ASSERT_NE(choice.remote_desktop, nullptr);
      EXPECT_EQ(choice.remote_desktop->permission(), TypingPermission::unknown);
      // Choosing asks the user nothing: no session is opened before the first use.
      EXPECT_TRUE(fake->calls().empty()) << ::testing::PrintToString(methods(*fake));
    }
  }
  // The sentence a "none" desktop answers every text with says where the transcript went.
  EXPECT_TRUE(kCannotTypeHere.ends_with("; it is on the clipboard."));
  EXPECT_EQ(kCannotTypeHere.find(". "), std::string_view::npos) << "one sentence";
}

std::shared_ptr<RemoteDesktopTyping> open_typing(std::shared_ptr<display::Portal> portal,
                                                 display::Millis permission_limit = 30s) {
  RemoteDesktopOptions options;
  options.display_name = kNoCompositor;
  options.portal = std::move(portal);
  options.permission_limit = permission_limit;
  auto typing = RemoteDesktopTyping::open(std::move(options));
  EXPECT_TRUE(typing) << typing.error();
  return typing ? *typing : nullptr;
}

TEST(RemoteDesktopPermission, TheDesktopsAnswerToTheRequestIsThePermission) {
  const std::string what_to_do = "; allow typing when the desktop asks, or with \u201cAllow typing\u201d in Sayo's setup.";
  struct Case {
    const char* what;
    std::uint32_t start_code;  // the dialog's answer
    std::optional<std::string> error;
    TypingPermission permission;
  };
  const Case cases[] = {
      {"allowed", 0, std::nullopt, TypingPermission::granted},
      {"cancelled", 1, "The desktop did not let Sayo type (cancelled by the user)" + what_to_do,
       TypingPermission::refused},
      {"ended by the desktop", 2, "The desktop did not let Sayo type (ended by the desktop)" + what_to_do,
       TypingPermission::refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePortal fake(1, kKeyboard);
    fake.set_behaviour("Start", {.code = c.start_code});
    auto typing = open_typing(connect());
    ASSERT_TRUE(typing);
    auto asked = typing->request_permission();
    EXPECT_EQ(asked.has_value(), !c.error);
    if (c.error) {
      ASSERT_FALSE(asked);
      EXPECT_EQ(asked.error(), *c.error);
    }
    EXPECT_EQ(typing->permission(), c.permission);
    EXPECT_EQ(methods(fake), (std::vector<std::string>{"CreateSession", "SelectDevices", "Start"}));
    // A refused session is closed (without waiting for the portal); an allowed one is kept, so
    // asking again asks nobody.
    if (c.error) {
      EXPECT_TRUE(eventually([&] { return fake.closed_sessions().size() == 1; }));
    } else {
      EXPECT_TRUE(typing->request_permission());
      EXPECT_EQ(fake.calls().size(), 3u);
      EXPECT_TRUE(fake.closed_sessions().empty());
    }
  }
}

// A dialog the user leaves open (or a desktop that never answers) holds the request, within its
// limit; the permission reads meanwhile, and the next request asks again.
TEST(RemoteDesktopPermission, AnUnansweredDialogHoldsOnlyTheRequest) {
  FakePortal fake(1, kKeyboard);
  fake.set_behaviour("Start", {.stall = true});
  auto typing = open_typing(connect(), 8s);
  ASSERT_TRUE(typing);
  auto asked = std::async(std::launch::async, [&] { return typing->request_permission(); });
  ASSERT_TRUE(fake.wait_for_calls(3, 30s)) << "the dialog was not opened";

  auto seen = std::async(std::launch::async, [&] { return typing->permission(); });
  ASSERT_EQ(seen.wait_for(4s), std::future_status::ready) << "reading the permission waited for the dialog";
  EXPECT_EQ(seen.get(), TypingPermission::unknown);
  EXPECT_EQ(asked.wait_for(0s), std::future_status::timeout);

  ASSERT_EQ(asked.wait_for(60s), std::future_status::ready) << "the request outlived its limit";
  const auto answer = asked.get();
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("did not answer"), std::string::npos) << answer.error();
  EXPECT_EQ(typing->permission(), TypingPermission::unknown);

  fake.set_behaviour("Start", {});
  EXPECT_TRUE(typing->request_permission());
  EXPECT_EQ(typing->permission(), TypingPermission::granted);
}

}  // namespace
}  // namespace sayo::paste
