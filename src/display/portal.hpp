// Calls to the desktop portals (org.freedesktop.portal.*) on the session bus, from a thread of
// their own ("sayo-portal") with its own GMainContext, so no portal round trip, permission
// dialog or stalled portal ever holds up the GTK main loop or the engine.
//
// A request-style method (one that answers through an org.freedesktop.portal.Request object)
// gets a fresh handle token; the Request's path is computed from it and the Response signal is
// subscribed before the call is sent, so no answer can be missed. Every call has a time limit:
// a portal that never answers fails the call with a clear error and the pending Request is
// closed. Only signals sent by the portal's own bus name reach a subscriber.
//
// Nothing here logs a handle, a token or a result: session handles and restore tokens are the
// caller's to keep out of the log.
//
// Threads: every member may be called from any thread except the portal thread itself (the
// blocking calls answer an error there). Signal handlers run on the portal thread and must not
// call the blocking members. The blocking calls wait at most their limit (plus a second): never
// call them on the GTK main thread anyway, since a dialog may keep them waiting that long.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "display/glib_ptr.hpp"

namespace sayo::display {

inline constexpr std::string_view kLogTarget = "sayo_desktop_lib::display";
inline constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";

using Millis = std::chrono::milliseconds;

// How a request ended: code 0 granted, 1 cancelled by the user, 2 ended another way.
struct PortalResponse {
  std::uint32_t code = 0;
  GVariantPtr results;  // a{sv}; never null

  bool granted() const { return code == 0; }
};

// "cancelled by the user" (1), "ended by the desktop" (2 and anything else).
std::string_view response_text(std::uint32_t code);

// Why a plain call failed: its text, and whether the portal refused it for what it names (an
// AccessDenied answer: a session it does not know, has closed or does not let do this), or no
// portal owns the name any more.
struct CallError {
  std::string text;
  bool refused = false;
  bool no_portal = false;
};

class Portal {
 public:
  struct Core;

  // Starts the portal thread and connects it to the bus at `address` (empty: the session bus) on
  // a connection of its own, so closing it ends every portal session it opened. Fails when the
  // bus cannot be reached within `limit`.
  static std::expected<std::shared_ptr<Portal>, std::string> open(Millis limit = Millis(5000),
                                                                  std::string address = {});
  // Fails what is pending, closes the connection and joins the thread.
  ~Portal();
  Portal(const Portal&) = delete;
  Portal& operator=(const Portal&) = delete;

  // The "version" property of a portal interface ("org.freedesktop.portal.GlobalShortcuts");
  // an error when the session's portal does not offer it.
  std::expected<std::uint32_t, std::string> version(std::string_view interface, Millis limit);

  // Calls `method` of `interface` on the portal object with the arguments `leading` (a tuple,
  // may be floating; null for none) followed by the vardict `options` (a{sv}, may be floating;
  // null for none), to which the handle token is added. Answers the Response; errors: the call
  // failed (the portal's error text), or no Response came within `limit` (the Request is then
  // closed).
  std::expected<PortalResponse, std::string> request(std::string_view interface, std::string_view method,
                                                     GVariant* leading, GVariant* options, Millis limit);

  // A plain method call on `path` (the portal object, a session handle); the reply tuple.
  std::expected<GVariantPtr, CallError> call(std::string_view path, std::string_view interface,
                                             std::string_view method, GVariant* params, Millis limit);

  // Closes a portal session (org.freedesktop.portal.Session.Close); does not wait.
  void close_session(std::string_view session_handle);

  // The signal's object path and its parameters.
  using SignalHandler = std::function<void(std::string_view path, GVariant* params)>;

  // Receives the portal's `member` signals of `interface` (any object path) until dropped.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(std::weak_ptr<Core> core, std::uint64_t id) : core_(std::move(core)), id_(id) {}
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    // Ends the subscription; a signal already being handled finishes first on the portal thread.
    ~Subscription();

   private:
    void reset();
    std::weak_ptr<Core> core_;
    std::uint64_t id_ = 0;
  };
  Subscription subscribe(std::string_view interface, std::string_view member, SignalHandler handler);
  // Hears the portal leave the bus (false: every session it held is gone) and a portal take its
  // name (true: a restarted one, which knows none of them), on the portal thread, until dropped.
  Subscription watch_owner(std::function<void(bool present)> handler);

  // The bus it was opened on, as given to open() (empty: the session bus).
  const std::string& bus_address() const;

  // The object path a session created with `token` gets (session_handle_token).
  std::string session_handle(std::string_view token) const;
  // The Request path of a call made with `token` (handle_token).
  std::string request_path(std::string_view token) const;

  // A fresh token that is a valid object path element and cannot be guessed: "sayo_" followed
  // by 16 hexadecimal digits.
  static std::string new_token();

 private:
  explicit Portal(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
  std::thread thread_;
};

}  // namespace sayo::display
