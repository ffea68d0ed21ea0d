// The portal client against a stand-in portal on a private session bus (dbus-run-session): the
// Request path made from the handle token, the Response, time limits, refusals and errors, and
// signals only from the portal's own name.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>
#include <thread>

#include "display/portal.hpp"
#include "fake_portal/fake_portal.hpp"

namespace sayo::display {
namespace {

using namespace std::chrono_literals;
using test::FakePortal;
constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";

// A helper that returns a value cannot use ASSERT, so a failed open is recorded here and answered
// with null; each test then stops itself with ASSERT_TRUE(portal).
std::shared_ptr<Portal> open_portal() {
  auto portal = Portal::open();
  EXPECT_TRUE(portal) << (portal ? "" : portal.error());
  return portal ? *portal : nullptr;
}

// The result carries a floating reference, so callers hand it straight to request and never unref
// it.
GVariant* session_options(const std::string& token) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(token.c_str()));
  return g_variant_builder_end(&options);
}

// "&s" borrows the string from the results, and returning std::string copies it before the
// response can go away. A missing key, or a value that is not a string, gives an empty string.
std::string string_result(const PortalResponse& response, const char* key) {
  const char* value = nullptr;
  if (g_variant_lookup(response.results.get(), key, "&s", &value)) return value;
  return {};
}

TEST(Portal, RequestAnswersTheResponseOfTheRequestItsTokenNames) {
  FakePortal fake;
  auto portal = open_portal();
  ASSERT_TRUE(portal);
  for (bool early : {false, true}) {
    FakePortal::Behaviour behaviour;
    behaviour.early = early;  // the Response before the call's own reply is not missed either
    fake.set_behaviour("CreateSession", behaviour);
    // The caller picks the session token, so the session's path can be worked out beforehand with
    // session_handle and compared with the one the portal answers.
    const std::string token = Portal::new_token();
    auto response = portal->request(kShortcuts, "CreateSession", nullptr, session_options(token), 5s);
    ASSERT_TRUE(response) << response.error();
    EXPECT_TRUE(response->granted());
    EXPECT_EQ(string_result(*response, "session_handle"), portal->session_handle(token));
    const auto call = fake.calls().back();
    EXPECT_EQ(call.session_token, token);
    // The options held only the session token; the handle token seen by the portal was added by
    // request itself.
    EXPECT_TRUE(call.handle_token.starts_with("sayo_")) << call.handle_token;
  }
}

TEST(Portal, LeadingArgumentsGoBeforeTheOptions) {
  FakePortal fake;
  auto portal = open_portal();
  ASSERT_TRUE(portal);
  const std::string session = portal->session_handle("s1");
  // The leading arguments come as a tuple, here of one object path, and the null options show that
  // a caller need not supply any.
  auto response = portal->request(kShortcuts, "ListShortcuts", g_variant_new("(o)", session.c_str()), nullptr, 5s);
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(fake.calls().back().method, "ListShortcuts");
  EXPECT_EQ(fake.calls().back().session_handle, session);
}

TEST(Portal, AStalledPortalFailsTheCallAtItsLimitAndTheRequestIsClosed) {
  FakePortal fake;
  FakePortal::Behaviour stall;
  stall.stall = true;
  fake.set_behaviour("CreateSession", stall);
  auto portal = open_portal();
  ASSERT_TRUE(portal);
  const auto started = std::chrono::steady_clock::now();
  auto response = portal->request(kShortcuts, "CreateSession", nullptr, session_options("s1"), 400ms);
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(response);
  // The text names the interface by its last part only, and gives the limit that was passed in.
  EXPECT_EQ(response.error(), "the desktop portal did not answer GlobalShortcuts.CreateSession within 400 ms");
  // The lower bound shows that the call really waited out its limit, the upper one that it did not
  // hang; 5 s leaves room for a slow machine.
  EXPECT_GE(waited, 400ms);
  EXPECT_LT(waited, 5s);
  const std::string request = portal->request_path(fake.calls().back().handle_token);
  // The close may reach the portal after request has returned, so it is polled for, up to 50 times
  // 20 ms, or one second.
  for (int i = 0; i < 50 && fake.closed_requests().empty(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(fake.closed_requests(), std::vector<std::string>{request});
  // The client goes on working after a stall.
  fake.set_behaviour("CreateSession", {});
  // This needs the default behaviour set back above; with the stall still in place it would time
  // out as well.
  EXPECT_TRUE(portal->request(kShortcuts, "CreateSession", nullptr, session_options("s2"), 5s));
}

TEST(Portal, RefusalsAndErrorsReachTheCaller) {
  FakePortal fake;
  auto portal = open_portal();
  ASSERT_TRUE(portal);
  FakePortal::Behaviour refuse;
  // A refusal is still a Response, so request succeeds and the code carries the outcome. A D-Bus
  // error, further down, yields no Response and makes request itself fail.
  refuse.code = 2;
  fake.set_behaviour("CreateSession", refuse);
  auto refused = portal->request(kShortcuts, "CreateSession", nullptr, session_options("s1"), 5s);
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(refused->code, 2u);
  EXPECT_EQ(response_text(refused->code), "ended by the desktop");
  EXPECT_EQ(response_text(1), "cancelled by the user");

  FakePortal::Behaviour fail;
  fail.dbus_error = "no sessions today";
  fake.set_behaviour("CreateSession", fail);
  auto failed = portal->request(kShortcuts, "CreateSession", nullptr, session_options("s2"), 5s);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "GlobalShortcuts.CreateSession: no sessions today");
}

TEST(Portal, VersionTellsWhichPortalsServe) {
  FakePortal fake(2);
  auto portal = open_portal();
  ASSERT_TRUE(portal);
  auto version = portal->version(kShortcuts, 5s);
  ASSERT_TRUE(version) << version.error();
  EXPECT_EQ(*version, 2u);
  auto missing = portal->version("org.freedesktop.portal.RemoteDesktop", 5s);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("org.freedesktop.portal.RemoteDesktop"), std::string::npos) << missing.error();
}

TEST(Portal, WithoutAPortalOnTheBusCallsFailAtOnceWithTheBusError) {
  auto portal = open_portal();
  ASSERT_TRUE(portal);
  const auto started = std::chrono::steady_clock::now();
  // No FakePortal exists in this test. Either call could wait 30 s, so both ending inside 10 s
  // together shows that neither ran to its limit.
  auto response = portal->request(kShortcuts, "CreateSession", nullptr, session_options("s1"), 30s);
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().starts_with("GlobalShortcuts.CreateSession: ")) << response.error();
  EXPECT_FALSE(portal->version(kShortcuts, 30s));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "the bus's answer, not the time limit";
}

TEST(Portal, SignalsComeOnlyFromThePortalAndStopWithTheSubscription) {
  FakePortal fake;
  auto portal = open_portal();
  ASSERT_TRUE(portal);
  // Both are atomic because the handler runs on another thread than the test, which the comparison
  // with `caller` checks.
  std::atomic<int> seen{0};
  std::atomic<bool> on_portal_thread{true};
  const auto caller = std::this_thread::get_id();
  auto subscription = portal->subscribe(kShortcuts, "Activated", [&](std::string_view path, GVariant* params) {
    // This is the object the signal was sent from, the portal itself; the session's path travels
    // inside the parameters.
    EXPECT_EQ(path, "/org/freedesktop/portal/desktop");
    if (std::this_thread::get_id() == caller) on_portal_thread = false;
    const char* id = nullptr;
    // The null pointers skip the session, the time stamp and the options. `id` is borrowed from
    // `params` and is valid only while those live.
    g_variant_get(params, "(o&st@a{sv})", nullptr, &id, nullptr, nullptr);
    if (std::string_view(id) == "record") ++seen;
  });
  // A round trip through the portal thread: the subscription is in place.
  ASSERT_TRUE(portal->version(kShortcuts, 5s));
  // The stranger's signal goes first and carries the same id, so if it were let through the count
  // would end at 2 rather than 1.
  fake.activate_as_stranger("/org/freedesktop/portal/desktop/session/x/y", "record");
  fake.activate("/org/freedesktop/portal/desktop/session/x/y", "record");
  for (int i = 0; i < 100 && seen < 1; ++i) std::this_thread::sleep_for(20ms);
  // Another round trip gives a wrongly accepted signal time to be counted before the check for
  // exactly one.
  ASSERT_TRUE(portal->version(kShortcuts, 5s));
  EXPECT_EQ(seen, 1);
  EXPECT_TRUE(on_portal_thread);

  { auto gone = std::move(subscription); }
  // The subscription was moved into a variable that died at its closing brace, which ends it; this
  // round trip lets the portal thread act on that before the next signal.
  ASSERT_TRUE(portal->version(kShortcuts, 5s));
  fake.activate("/org/freedesktop/portal/desktop/session/x/y", "record");
  ASSERT_TRUE(portal->version(kShortcuts, 5s));
  // A signal that must not arrive cannot be waited for, so a short fixed pause gives it the chance
  // to show up.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(seen, 1);
}

// What a session's user needs to know of the portal: that it left the bus or restarted (its
// sessions are gone), and whether a failed call was refused for what it names.
TEST(Portal, ThePortalLeavingAndComingBackIsHeardAndRefusalsAreTold) {
  // Optional, so that the portal can leave the bus and return in mid-test while the same client
  // stays open.
  std::optional<FakePortal> fake;
  fake.emplace(1, 1u);
  auto portal = open_portal();
  ASSERT_TRUE(portal);
  // Guards `heard`, which the watcher's callback fills while the test reads it.
  std::mutex mutex;
  std::vector<bool> heard;
  auto watch = portal->watch_owner([&](bool present) {
    std::lock_guard lock(mutex);
    heard.push_back(present);
  });
  ASSERT_TRUE(portal->version(kShortcuts, 5s));  // the watch is in place

  // A key for a session the portal does not know: refused for that session.
  auto key = portal->call(kPortalPath, "org.freedesktop.portal.RemoteDesktop", "NotifyKeyboardKeycode",
                          g_variant_new("(oa{sv}iu)", "/org/freedesktop/portal/desktop/session/x/y", nullptr, 30, 1u), 5s);
  ASSERT_FALSE(key);
  // The two flags tell apart a portal that turned the call down from one that is not there; each
  // failure here must set one and leave the other clear.
  EXPECT_TRUE(key.error().refused) << key.error().text;
  EXPECT_FALSE(key.error().no_portal);

  fake.reset();
  // Asks for the version through call rather than version(), because call's error carries the
  // flags while version() gives only text.
  auto gone = portal->call(kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kShortcuts, "version"), 5s);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().no_portal) << gone.error().text;
  EXPECT_FALSE(gone.error().refused);

  fake.emplace(1, 1u);
  // The client opened before the restart reaches the new portal without being opened again.
  ASSERT_TRUE(portal->version(kShortcuts, 5s));
  // Waits up to 2 s for both changes. The lock is released before each sleep, or the callback
  // could not add to the list meanwhile.
  for (int i = 0; i < 100; ++i) {
    {
      std::lock_guard lock(mutex);
      if (heard.size() >= 2) break;
    }
    std::this_thread::sleep_for(20ms);
  }
  std::lock_guard lock(mutex);
  // Exactly leaving, then returning: the portal already being there when the watch began is not
  // reported.
  EXPECT_EQ(heard, (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace sayo::display
