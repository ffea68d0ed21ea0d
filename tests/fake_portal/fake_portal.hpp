// A stand-in for the desktop portal on the test's own session bus (run under dbus-run-session):
// it owns org.freedesktop.portal.Desktop and serves org.freedesktop.portal.GlobalShortcuts the
// way the portal frontend does (a Request object per call at the path the handle token gives,
// answered by its Response signal; sessions at the path the session token gives), with knobs
// for what a real desktop does on bad days: no answer at all, a refusal, a D-Bus error, a
// shortcut bound without keys. It also plays a stranger on the bus that sends look-alike signals.
// Where asked, it serves org.freedesktop.portal.RemoteDesktop too: sessions (CreateSession,
// SelectDevices, Start, answered as set_behaviour says; Start grants the device types it
// offers) and their keyboard (NotifyKeyboardKeycode, recorded, refused with AccessDenied for a
// session it does not know, has closed or has not started). From version 2 it remembers the
// permission as a desktop does: SelectDevices with persist_mode makes Start answer a restore
// token, good for one later session, whose Start then asks nobody. It can close a session
// itself (Session.Closed), and leaves the bus when destroyed (another one is a restarted portal).
// Its bus work runs on a thread of its own; every member may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sayo::test {

class FakePortal {
 public:
  struct Shortcut {
    std::string id;
    std::string description;
    std::string preferred_trigger;
  };
  struct Call {
    std::string method;          // "CreateSession", "BindShortcuts", "ListShortcuts", "SelectDevices", "Start"
    std::string handle_token;    // from the options
    std::string session_token;   // CreateSession's session_handle_token
    std::string session_handle;  // the session the call names or made
    std::vector<Shortcut> shortcuts;  // CreateSession's "shortcuts" option, BindShortcuts' list
    std::uint32_t persist_mode = 0;   // SelectDevices' option
    std::string restore_token;        // SelectDevices' option
  };
  struct Key {
    std::string session_handle;
    std::int32_t code = 0;
    bool pressed = false;
  };
  // How the next calls of one method are answered.
  struct Behaviour {
    bool stall = false;                       // never send the Response
    std::optional<std::string> dbus_error;    // reply with this error text, named `error_name`
    std::string error_name = "org.freedesktop.DBus.Error.Failed";
    std::uint32_t code = 0;                   // the Response code
    // trigger_description reported for every shortcut; none: the preferred trigger, "Ctrl+"-style
    std::optional<std::string> trigger;
    bool drop_shortcuts = false;              // answer an empty shortcut list
    bool early = false;                       // send the Response before the call's own reply
  };

  // Starts the thread, connects and owns the portal's name; fails the test when it cannot.
  // `remote_desktop_devices`: RemoteDesktop's AvailableDeviceTypes (1 keyboard, 2 pointer) where
  // it is served at all.
  explicit FakePortal(std::uint32_t version = 1, std::optional<std::uint32_t> remote_desktop_devices = std::nullopt);
  ~FakePortal();
  FakePortal(const FakePortal&) = delete;
  FakePortal& operator=(const FakePortal&) = delete;

  void set_behaviour(const std::string& method, Behaviour behaviour);
  std::vector<Call> calls() const;
  // Request paths that were closed (Request.Close), session handles that were closed.
  std::vector<std::string> closed_requests() const;
  std::vector<std::string> closed_sessions() const;
  // Waits until `count` calls were made; false on time-out.
  bool wait_for_calls(std::size_t count, std::chrono::milliseconds timeout) const;

  // RemoteDesktop: the key events it took, in order; how many Starts asked the user (a Start
  // without a restore token it honours); the restore tokens it gave out.
  std::vector<Key> keys() const;
  unsigned dialogs() const;
  std::vector<std::string> restore_tokens() const;
  // Forgets every restore token it gave out, as a desktop does when the user takes the
  // permission back.
  void revoke_restore_tokens();
  // Ends a session as the desktop does: Session.Closed on its handle (unless `tell` is false, as
  // a portal that lost it says nothing); its calls are refused from now on.
  void close_session(const std::string& session_handle, bool tell = true);

  // Signals of the GlobalShortcuts interface, from the portal's name.
  void activate(const std::string& session_handle, const std::string& id);
  void deactivate(const std::string& session_handle, const std::string& id);
  void shortcuts_changed(const std::string& session_handle, const std::string& id, const std::string& trigger);
  // The same Activated signal from another connection that does not own the portal's name.
  void activate_as_stranger(const std::string& session_handle, const std::string& id);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace sayo::test
