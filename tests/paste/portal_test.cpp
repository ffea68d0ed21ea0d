// The typist a Wayland session gets where the compositor offers no virtual keyboard, decided by
// what the desktop portal serves, and the typing permission the RemoteDesktop path asks for:
// against the stand-in portal on a private session bus (no compositor: its display is
// unreachable, as on a desktop that keeps the virtual keyboard to itself).
#include <chrono>
#include <filesystem>
#include <mutex>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "display/portal_tokens.hpp"
#include "fake_portal/fake_portal.hpp"
#include "paste/paste.hpp"
#include "paste/remote_desktop.hpp"
#include "paste/wayland_choice.hpp"
#include "temp_dir.hpp"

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

// The typist as dictations use it, against the stand-in portal: no compositor tells the layout,
// so every text is pasted (the clipboard set, then Ctrl+V as keys through the session).
struct Typist {
  explicit Typist(std::shared_ptr<display::Portal> portal, std::filesystem::path tokens_file = {}) {
    RemoteDesktopOptions options;
    options.display_name = kNoCompositor;
    options.portal = std::move(portal);
    if (!tokens_file.empty()) options.tokens = display::PortalTokens::at(tokens_file);
    options.set_clipboard = [this](const std::string& text) -> std::expected<void, std::string> {
      std::lock_guard lock(mutex);
      if (clipboard_fails) return std::unexpected(std::string("the clipboard is not available"));
      clipboard.push_back(text);
      return {};
    };
    options.permission_limit = 20s;
    auto opened = RemoteDesktopTyping::open(std::move(options));
    EXPECT_TRUE(opened) << opened.error();
    if (opened) typing = *opened;
  }
  std::shared_ptr<RemoteDesktopTyping> typing;
  std::mutex mutex;
  bool clipboard_fails = false;
  std::vector<std::string> clipboard;
};

std::vector<std::string> sessions_made(const FakePortal& fake) {
  std::vector<std::string> out;
  for (const auto& call : fake.calls()) {
    if (call.method == "CreateSession") out.push_back(call.session_handle);
  }
  return out;
}

// Keys each session took (Ctrl+V is four key events).
std::size_t keys_of(const FakePortal& fake, const std::string& session) {
  std::size_t n = 0;
  for (const auto& key : fake.keys()) n += key.session_handle == session;
  return n;
}

// Where the desktop remembers the permission (version 2), the restore token it gives is stored
// and offered at the next start, so the desktop asks once; a token it no longer honours that the
// user then refuses is dropped; version 1 remembers nothing.
TEST(RemoteDesktopSession, TheDesktopsRememberedPermissionIsKeptAcrossStarts) {
  test::TempDir dir;
  const auto file = dir.path() / "portal-tokens.json";
  auto stored = [&] { return display::PortalTokens::at(file)->get(display::kRemoteDesktopRestoreToken); };
  {
    FakePortal fake(2, kKeyboard);
    auto portal = connect();
    {
      Typist first(portal, file);
      ASSERT_TRUE(first.typing->request_permission());
      EXPECT_TRUE(first.typing->remembers_permission());
      EXPECT_EQ(fake.dialogs(), 1u);
      ASSERT_EQ(fake.restore_tokens().size(), 1u);
      EXPECT_EQ(stored(), fake.restore_tokens()[0]) << "the restore token is stored";
      EXPECT_EQ(fake.calls()[1].persist_mode, 2u) << "remembered until the user takes it back";
    }
    // The next start: the stored token is offered, nobody is asked, the new token kept.
    Typist second(portal, file);
    EXPECT_EQ(second.typing->inject("next start"), state::InjectorKind::clipboard_paste);
    EXPECT_EQ(fake.dialogs(), 1u) << "the desktop asked again";
    EXPECT_EQ(fake.calls().back().method, "Start");
    ASSERT_EQ(fake.restore_tokens().size(), 2u);
    EXPECT_EQ(stored(), fake.restore_tokens()[1]);
    EXPECT_EQ(second.clipboard, std::vector<std::string>{"next start"});

    // The user took the permission back: the token asks again, and a refusal drops it.
    fake.revoke_restore_tokens();
    fake.set_behaviour("Start", {.code = 1});
    Typist third(portal, file);
    auto refused = third.typing->inject("refused");
    ASSERT_FALSE(refused);
    EXPECT_EQ(fake.dialogs(), 2u);
    EXPECT_EQ(stored(), std::nullopt) << "a refused token is offered again";
    EXPECT_EQ(third.typing->permission(), TypingPermission::refused);
  }
  // Version 1 remembers nothing: no persist mode asked, no token stored.
  FakePortal fake(1, kKeyboard);
  Typist typist(connect(), file);
  ASSERT_TRUE(typist.typing->request_permission());
  EXPECT_FALSE(typist.typing->remembers_permission()) << "the permissions step says it asks at every start";
  EXPECT_EQ(fake.calls()[1].persist_mode, 0u);
  EXPECT_TRUE(fake.restore_tokens().empty());
  EXPECT_EQ(stored(), std::nullopt);
}

// Where the desktop does not remember the permission, a new session means its dialog again: a
// text that fails for another reason (no field took the paste, a busy compositor) keeps the
// session, and only the portal saying the session is gone opens a new one.
TEST(RemoteDesktopSession, OnlyThePortalSayingTheSessionIsGoneOpensANewOne) {
  enum class Failure { clipboard, key_refused_otherwise, closed, refused_for_the_session };
  struct Case {
    const char* what;
    Failure failure;
    bool new_session;
  };
  const Case cases[] = {
      {"the clipboard cannot be set", Failure::clipboard, false},
      {"the portal fails a key for another reason", Failure::key_refused_otherwise, false},
      {"the desktop closed the session", Failure::closed, true},
      {"the portal refuses the session without a word", Failure::refused_for_the_session, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePortal fake(1, kKeyboard);
    Typist typist(connect());
    ASSERT_EQ(typist.typing->inject("first"), state::InjectorKind::clipboard_paste);
    ASSERT_EQ(sessions_made(fake).size(), 1u);
    const std::string first = sessions_made(fake)[0];
    EXPECT_EQ(fake.dialogs(), 1u);

    switch (c.failure) {
      case Failure::clipboard: {
        std::lock_guard lock(typist.mutex);
        typist.clipboard_fails = true;
        break;
      }
      case Failure::key_refused_otherwise:
        fake.set_behaviour("NotifyKeyboardKeycode", {.dbus_error = "the compositor is busy"});
        break;
      case Failure::closed:
        fake.close_session(first);
        break;
      case Failure::refused_for_the_session:
        fake.close_session(first, false);
        break;
    }
    if (c.new_session) {
      // Nothing of the text was typed yet, so it goes through the new session.
      EXPECT_EQ(typist.typing->inject("second"), state::InjectorKind::clipboard_paste);
    } else {
      EXPECT_FALSE(typist.typing->inject("second"));
      {
        std::lock_guard lock(typist.mutex);
        typist.clipboard_fails = false;
      }
      fake.set_behaviour("NotifyKeyboardKeycode", {});
      EXPECT_EQ(typist.typing->inject("third"), state::InjectorKind::clipboard_paste);
      EXPECT_TRUE(fake.closed_sessions().empty()) << "the session was closed";
    }
    const auto made = sessions_made(fake);
    ASSERT_EQ(made.size(), c.new_session ? 2u : 1u);
    EXPECT_EQ(fake.dialogs(), made.size()) << "each new session asks the user again";
    const std::string last = made.back();
    EXPECT_EQ(keys_of(fake, last), c.new_session ? 4u : 8u) << "Ctrl+V through the session that stands";
    EXPECT_EQ(typist.typing->permission(), TypingPermission::granted);
  }
}

// A portal that restarts (it left the bus and another took its name) knows none of the old
// sessions: the next text opens a new session there, without a call through the old one.
TEST(RemoteDesktopSession, APortalThatRestartedGetsANewSessionAtTheNextText) {
  auto portal = std::make_shared<std::optional<FakePortal>>();
  portal->emplace(1, kKeyboard);
  Typist typist(connect());
  ASSERT_EQ(typist.typing->inject("before"), state::InjectorKind::clipboard_paste);
  portal->reset();
  portal->emplace(1, kKeyboard);
  FakePortal& again = **portal;
  // The typist hears of it from the bus, a moment after the name changed hands.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(typist.typing->inject("after"), state::InjectorKind::clipboard_paste);
  ASSERT_EQ(sessions_made(again).size(), 1u);
  EXPECT_EQ(keys_of(again, sessions_made(again)[0]), 4u);
  EXPECT_EQ(again.keys().size(), 4u) << "a key went through the old session";
}

}  // namespace
}  // namespace sayo::paste
