// A stand-in for the desktop portal on the test's own session bus (run under dbus-run-session):
// it owns org.freedesktop.portal.Desktop and serves org.freedesktop.portal.GlobalShortcuts the
// way the portal frontend does (a Request object per call at the path the handle token gives,
// answered by its Response signal; sessions at the path the session token gives), with knobs
// for what a real desktop does on bad days: no answer at all, a refusal, a D-Bus error, a
// shortcut bound without keys. It also plays a stranger on the bus that sends look-alike signals.
// Where asked, it serves org.freedesktop.portal.RemoteDesktop too, as far as a session goes
// (CreateSession, SelectDevices, Start, answered as set_behaviour says; Start grants the device
// types it offers); no input reaches anything.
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
  };
  // How the next calls of one method are answered.
  struct Behaviour {
    bool stall = false;                       // never send the Response
    std::optional<std::string> dbus_error;    // reply with this org.freedesktop.DBus.Error.Failed text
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
