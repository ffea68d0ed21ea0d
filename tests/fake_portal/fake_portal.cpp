/*
 * Plays the desktop portal on the session bus, serving GlobalShortcuts and, on request,
 * RemoteDesktop to the client under test. A thread of its own runs a GLib main loop; method calls
 * arrive there, are recorded, and are answered with a request path followed by a Response signal.
 * A Behaviour stored for a method beforehand changes that answer into a refusal, an error, silence
 * or an early signal. The test's thread reads the records and sends signals through the public
 * methods. Both threads share one State, whose mutex guards the records and whose condition
 * variable wakes a waiting test.
 */
#include "fake_portal/fake_portal.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "display/glib_ptr.hpp"

namespace sayo::test {
namespace {

using display::GVariantPtr;

// This is the well-known name of the real portal, so the fake needs a bus where nobody owns it
// yet.
constexpr const char* kName = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";

// GDBus checks incoming arguments against these signatures before it calls a handler. The
// g_variant_get formats in on_call and on_key rely on that and must change together with this
// text.
constexpr const char* kXml = R"XML(
<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/><arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/><arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" name="session_handle" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.RemoteDesktop">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/><arg type="o" name="handle" direction="out"/>
    </method>
    <method name="SelectDevices">
      <arg type="o" name="session_handle" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" name="session_handle" direction="in"/><arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/><arg type="o" name="handle" direction="out"/>
    </method>
    <method name="NotifyKeyboardKeycode">
      <arg type="o" name="session_handle" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="i" name="keycode" direction="in"/><arg type="u" name="state" direction="in"/>
    </method>
    <property name="AvailableDeviceTypes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Request"><method name="Close"/></interface>
  <interface name="org.freedesktop.portal.Session"><method name="Close"/></interface>
</node>)XML";

// Turns a unique bus name into the form used in portal object paths: ":1.42" becomes "1_42".
std::string escape(std::string_view unique) {
  std::string out;
  for (char c : unique) {
    if (c != ':') out += c == '.' ? '_' : c;
  }
  return out;
}

// Gives an empty string both when the key is absent and when its value is not a string. The "&s"
// format only borrows the text from the variant, so it is copied on return.
std::string option_string(GVariant* options, const char* key) {
  const char* value = nullptr;
  if (g_variant_lookup(options, key, "&s", &value)) return value;
  return {};
}

// A null list, as when CreateSession carries no shortcuts, gives an empty result.
std::vector<FakePortal::Shortcut> read_shortcuts(GVariant* list) {
  std::vector<FakePortal::Shortcut> out;
  if (!list) return out;
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  const char* id = nullptr;
  GVariant* props = nullptr;
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &props)) {
    // The "@a{sv}" format hands out a new reference each round, which this releases; the id is
    // only borrowed from the list.
    GVariantPtr owned(props);
    out.push_back({id, option_string(props, "description"), option_string(props, "preferred_trigger")});
  }
  return out;
}

// Opens a private connection instead of taking the process's shared one. Two calls therefore give
// two unique names, and closing one leaves the client under test alone. Returns null when there is
// no bus address or the connection fails.
display::GObjectPtr<GDBusConnection> connect_bus() {
  display::GErrorOut error;
  display::GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!address) return nullptr;
  return display::GObjectPtr<GDBusConnection>(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
}

}  // namespace

// What the portal's thread and the test's thread share. The version and device types are set
// before the thread starts and are only read after that; the fields below the mutex are used while
// holding it.
struct FakePortal::State {
  std::uint32_t version = 1;
  std::optional<std::uint32_t> remote_devices;  // RemoteDesktop's device types, where it is served
  // A context of its own keeps the portal's callbacks on its thread, whatever loop the test runs.
  display::GMainContextPtr context{g_main_context_new()};
  display::GMainLoopPtr loop{g_main_loop_new(context.get(), FALSE)};
  display::GObjectPtr<GDBusConnection> bus;
  // A second connection that never owns the portal's name; activate_as_stranger sends from it.
  display::GObjectPtr<GDBusConnection> stranger;
  display::GDBusNodeInfoPtr info{g_dbus_node_info_new_for_xml(kXml, nullptr)};
  std::thread thread;
  guint owner = 0;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  // Keyed by the method name alone, so an entry for CreateSession applies to both interfaces.
  std::map<std::string, Behaviour> behaviours;
  std::vector<Call> calls;
  std::vector<std::string> closed_requests;
  std::vector<std::string> closed_sessions;
  // RemoteDesktop's CreateSession leaves an entry here too, with an empty list.
  std::map<std::string, std::vector<Shortcut>> sessions;  // handle -> shortcuts bound

  // RemoteDesktop sessions by handle.
  struct Remote {
    std::uint32_t persist_mode = 0;
    bool restoring = false;  // SelectDevices named a restore token this portal honours
    bool started = false;
    bool closed = false;
  };
  // A closed session stays here with its flag set, so later keys for it can be refused.
  std::map<std::string, Remote> remotes;
  std::vector<Key> keys;
  unsigned dialogs = 0;
  std::vector<std::string> issued;  // restore tokens given out
  std::vector<std::string> valid;   // those still good for a session
  unsigned next_token = 1;

  // Without a destination the signal goes to every connection that subscribed to it. The params
  // may be floating, since GDBus takes them over.
  void emit(GDBusConnection* connection, const char* path, const char* interface, const char* member,
            GVariant* params) {
    g_dbus_connection_emit_signal(connection, nullptr, path, interface, member, params, nullptr);
  }

  // Builds the list of shortcuts in the portal's form. A trigger set in the behaviour replaces the
  // preferred one of every shortcut, and drop_shortcuts gives an empty list. The result is
  // floating, for the caller to put into a larger variant.
  GVariant* describe(const std::vector<Shortcut>& shortcuts, const Behaviour& behaviour) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    if (!behaviour.drop_shortcuts) {
      for (const auto& s : shortcuts) {
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string(s.description.c_str()));
        const std::string trigger = behaviour.trigger.value_or(s.preferred_trigger);
        g_variant_builder_add(&props, "{sv}", "trigger_description", g_variant_new_string(trigger.c_str()));
        g_variant_builder_add(&list, "(s@a{sv})", s.id.c_str(), g_variant_builder_end(&props));
      }
    }
    return g_variant_builder_end(&list);
  }

  // Close is the sole method of both Request and Session, so the interface name is enough to tell
  // which list the path belongs to.
  static void on_object_call(GDBusConnection* connection, const gchar*, const gchar* path, const gchar* interface,
                             const gchar*, GVariant*, GDBusMethodInvocation* invocation, gpointer data) noexcept {
    auto* self = static_cast<State*>(data);
    {
      std::lock_guard lock(self->mutex);
      if (g_strcmp0(interface, "org.freedesktop.portal.Request") == 0) {
        self->closed_requests.push_back(path);
      } else {
        self->closed_sessions.push_back(path);
        // From here on, on_key refuses keys for this session.
        if (auto it = self->remotes.find(path); it != self->remotes.end()) it->second.closed = true;
      }
    }
    self->changed.notify_all();
    g_dbus_method_invocation_return_value(invocation, nullptr);
    (void)connection;
  }

  // The registration id is not kept, so the object stays until its connection closes. The State is
  // passed as plain data, which is why it must outlive the portal's thread.
  void export_object(GDBusConnection* connection, const std::string& path, const char* interface) {
    static const GDBusInterfaceVTable vtable = {on_object_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(connection, path.c_str(), g_dbus_node_info_lookup_interface(info.get(), interface),
                                      &vtable, this, nullptr, nullptr);
  }

  // Serves the methods of both interfaces: it unpacks the arguments, records the call while
  // locked, and answers once the lock is gone.
  static void on_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                      const gchar* method, GVariant* params, GDBusMethodInvocation* invocation, gpointer data) noexcept {
    auto* self = static_cast<State*>(data);
    // Keys are answered directly, without a request object or a Response signal.
    if (g_strcmp0(method, "NotifyKeyboardKeycode") == 0) return self->on_key(params, invocation);
    Call call;
    call.method = method;
    GVariant* options = nullptr;
    GVariant* list = nullptr;
    const char* session = nullptr;
    if (call.method == "CreateSession") {
      g_variant_get(params, "(@a{sv})", &options);
    } else if (call.method == "BindShortcuts") {
      g_variant_get(params, "(&o@a(sa{sv})&s@a{sv})", &session, &list, nullptr, &options);
    } else if (call.method == "Start") {
      g_variant_get(params, "(&o&s@a{sv})", &session, nullptr, &options);
    } else {
      g_variant_get(params, "(&o@a{sv})", &session, &options);
    }
    // The "@" formats above returned references that are released here. The session handle is only
    // borrowed and lives as long as the params.
    GVariantPtr owned_options(options);
    GVariantPtr owned_list(list);
    call.handle_token = option_string(options, "handle_token");
    call.session_token = option_string(options, "session_handle_token");
    call.restore_token = option_string(options, "restore_token");
    g_variant_lookup(options, "persist_mode", "u", &call.persist_mode);
    if (session) call.session_handle = session;
    if (call.method == "CreateSession") {
      // Built from the sender and the token the client chose, so the client can work it out
      // itself: sender ":1.42" with token "t1" ends in "/session/1_42/t1".
      call.session_handle = std::string("/org/freedesktop/portal/desktop/session/") + escape(sender) + "/" +
                            call.session_token;
      // Shortcuts may already come with CreateSession in its options; without them the list is
      // simply empty.
      GVariant* given = g_variant_lookup_value(options, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
      GVariantPtr owned_given(given);
      call.shortcuts = read_shortcuts(given);
    } else if (call.method == "BindShortcuts") {
      call.shortcuts = read_shortcuts(list);
    }
    // Also predictable, so a client can subscribe to the Response before it makes the call.
    const std::string request = std::string("/org/freedesktop/portal/desktop/request/") + escape(sender) + "/" +
                                call.handle_token;
    Behaviour behaviour;
    std::vector<Shortcut> bound;
    std::string restore_token;  // Start's, when the permission is to be remembered
    {
      std::lock_guard lock(self->mutex);
      if (auto it = self->behaviours.find(method); it != self->behaviours.end()) behaviour = it->second;
      // Both interfaces have a CreateSession and share this handler, so the method name alone does
      // not tell them apart.
      const bool remote = g_strcmp0(interface_name_of(invocation), kRemoteDesktop) == 0;
      // Works on the local copy of the behaviour: a restored session may reset it for this call
      // without touching what the test stored.
      if (remote) restore_token = self->remote_call(call, behaviour);
      if (call.method == "CreateSession") {
        self->sessions[call.session_handle] = call.shortcuts;
      } else if (call.method == "BindShortcuts") {
        self->sessions[call.session_handle] = call.shortcuts;
      }
      // Copied out so that the answer can be built without the lock. For ListShortcuts this is
      // what was bound last.
      bound = self->sessions[call.session_handle];
      // Recorded before the answer is chosen, so calls that end in an error or in silence count
      // for wait_for_calls as well.
      self->calls.push_back(call);
    }
    self->changed.notify_all();
    if (behaviour.dbus_error) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 behaviour.dbus_error->c_str());
      return;
    }
    // The objects must exist before the client learns their paths, or a prompt Close would find
    // nothing there.
    self->export_object(connection, request, "org.freedesktop.portal.Request");
    if (call.method == "CreateSession") self->export_object(connection, call.session_handle, "org.freedesktop.portal.Session");
    // Normally the request path is returned first and the Response follows. With `early` the order
    // is turned round, and the reply is sent at the end.
    if (!behaviour.early) g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
    if (behaviour.stall) {
      // A stalled request never gets its Response, but the method call itself still needs its one
      // reply, which `early` had put off.
      if (behaviour.early) g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
      return;
    }
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    if (call.method == "CreateSession") {
      g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(call.session_handle.c_str()));
      if (!call.shortcuts.empty()) g_variant_builder_add(&results, "{sv}", "shortcuts", self->describe(bound, behaviour));
    } else if (call.method == "Start") {
      g_variant_builder_add(&results, "{sv}", "devices", g_variant_new_uint32(self->remote_devices.value_or(0)));
      if (!restore_token.empty() && behaviour.code == 0) {
        g_variant_builder_add(&results, "{sv}", "restore_token", g_variant_new_string(restore_token.c_str()));
      }
    } else if (call.method != "SelectDevices") {
      // BindShortcuts and ListShortcuts get here. SelectDevices answers with an empty dictionary.
      g_variant_builder_add(&results, "{sv}", "shortcuts", self->describe(bound, behaviour));
    }
    self->emit(connection, request.c_str(), "org.freedesktop.portal.Request", "Response",
               g_variant_new("(u@a{sv})", behaviour.code, g_variant_builder_end(&results)));
    if (behaviour.early) g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
  }

  static const char* interface_name_of(GDBusMethodInvocation* invocation) {
    return g_dbus_method_invocation_get_interface_name(invocation);
  }

  // What a RemoteDesktop request does to its session, locked; Start's restore token (empty when
  // the permission is not remembered). A Start whose session restores a permission asks nobody
  // and is granted.
  std::string remote_call(const Call& call, Behaviour& behaviour) {
    if (call.method == "CreateSession") {
      remotes[call.session_handle] = Remote{};
      return {};
    }
    auto it = remotes.find(call.session_handle);
    // An unknown session changes nothing here, and on_call still answers as the behaviour says.
    if (it == remotes.end()) return {};
    Remote& session = it->second;
    if (call.method == "SelectDevices") {
      // Below version 2 the portal remembers no permission, so both the persist mode and the
      // restore token are ignored.
      session.persist_mode = version >= 2 ? call.persist_mode : 0;
      auto honoured = std::find(valid.begin(), valid.end(), call.restore_token);
      session.restoring = version >= 2 && !call.restore_token.empty() && honoured != valid.end();
      // The test of `restoring` guards the erase, as the iterator is the end when the token was
      // not found. For example, "fake-restore-1" spares one session the dialog; a later session
      // naming it again is asked.
      if (session.restoring) valid.erase(honoured);  // good for one session
      return {};
    }
    if (call.method != "Start") return {};
    if (session.restoring) {
      // Drops even a refusal, an error or a stall the test had set for Start.
      behaviour = Behaviour{};
    } else {
      // Counted even when the behaviour then refuses or stalls, because the user was asked all the
      // same.
      ++dialogs;
    }
    // Only a granted Start marks the session as started, and only then does on_key accept keys for
    // it.
    if (behaviour.code != 0 || behaviour.stall || behaviour.dbus_error) return {};
    session.started = true;
    if (session.persist_mode == 0) return {};
    std::string token = "fake-restore-" + std::to_string(next_token++);
    issued.push_back(token);
    valid.push_back(token);
    return token;
  }

  // Accepts a key only for a session that was started and is not closed. That check comes before a
  // configured error, so an unknown session gets "Invalid session" either way.
  void on_key(GVariant* params, GDBusMethodInvocation* invocation) {
    const char* session = nullptr;
    GVariant* options = nullptr;
    gint32 code = 0;
    guint32 state = 0;
    g_variant_get(params, "(&o@a{sv}iu)", &session, &options, &code, &state);
    GVariantPtr owned(options);
    std::optional<Behaviour> behaviour;
    bool known = false;
    {
      std::lock_guard lock(mutex);
      if (auto it = behaviours.find("NotifyKeyboardKeycode"); it != behaviours.end()) behaviour = it->second;
      auto remote = remotes.find(session);
      known = remote != remotes.end() && remote->second.started && !remote->second.closed;
      // A key that will be answered with an error is left out, so the list holds accepted keys
      // only.
      if (known && !(behaviour && behaviour->dbus_error)) keys.push_back(Key{session, code, state != 0});
    }
    changed.notify_all();
    if (!known) {
      return g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                        "Invalid session");
    }
    if (behaviour && behaviour->dbus_error) {
      // Here the behaviour chooses the error's name as well, while on_call uses a fixed one.
      return g_dbus_method_invocation_return_dbus_error(invocation, behaviour->error_name.c_str(),
                                                        behaviour->dbus_error->c_str());
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                               GError**, gpointer data) noexcept {
    auto* self = static_cast<State*>(data);
    if (g_strcmp0(property, "AvailableDeviceTypes") == 0) return g_variant_new_uint32(self->remote_devices.value_or(0));
    // The XML has no other property than "version" left, and both interfaces report the same one.
    return g_variant_new_uint32(self->version);
  }

};

// Starts the thread and waits until the name is owned, so a client created afterwards finds the
// portal in place.
FakePortal::FakePortal(std::uint32_t version, std::optional<std::uint32_t> remote_desktop_devices)
    : state_(std::make_shared<State>()) {
  state_->version = version;
  state_->remote_devices = remote_desktop_devices;
  // Shared with the thread, so the promise still exists if the name arrives after the constructor
  // has stopped waiting.
  auto owned = std::make_shared<std::promise<bool>>();
  auto owned_future = owned->get_future();
  State* s = state_.get();
  s->thread = std::thread([s, owned] {
    // GDBus delivers calls to the context that is the thread's default at registration, so this
    // must come before the connections and registrations below.
    g_main_context_push_thread_default(s->context.get());
    s->bus = connect_bus();
    s->stranger = connect_bus();
    if (!s->bus || !s->stranger) {
      // The loop below still runs after a failure, so the destructor can stop and join the thread
      // the same way.
      owned->set_value(false);
    } else {
      static const GDBusInterfaceVTable vtable = {State::on_call, State::on_property, nullptr, {}};
      g_dbus_connection_register_object(s->bus.get(), kPath, g_dbus_node_info_lookup_interface(s->info.get(), kShortcuts),
                                        &vtable, s, nullptr, nullptr);
      // Without device types the interface is not there at all, as on a desktop whose portal lacks
      // RemoteDesktop.
      if (s->remote_devices) {
        g_dbus_connection_register_object(s->bus.get(), kPath,
                                          g_dbus_node_info_lookup_interface(s->info.get(), kRemoteDesktop), &vtable, s,
                                          nullptr, nullptr);
      }
      // Both name callbacks may run in one lifetime, for instance acquired and later lost. Taking
      // the promise out on first use keeps it from being set twice, which would throw inside a
      // noexcept callback.
      struct Owned {
        std::shared_ptr<std::promise<bool>> promise;
      };
      // Requested after the objects are registered, so whoever sees the name finds the interfaces
      // behind it. Without queueing, a name that is already taken is reported as lost at once. The
      // last callback frees the Owned.
      s->owner = g_bus_own_name_on_connection(
          s->bus.get(), kName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
          [](GDBusConnection*, const gchar*, gpointer data) noexcept {
            auto* o = static_cast<Owned*>(data);
            if (auto p = std::exchange(o->promise, nullptr)) p->set_value(true);
          },
          [](GDBusConnection*, const gchar*, gpointer data) noexcept {
            auto* o = static_cast<Owned*>(data);
            if (auto p = std::exchange(o->promise, nullptr)) p->set_value(false);
          },
          std::make_unique<Owned>(Owned{owned}).release(),
          [](gpointer data) noexcept { std::unique_ptr<Owned> gone(static_cast<Owned*>(data)); });
    }
    g_main_loop_run(s->loop.get());
    if (s->owner) g_bus_unown_name(s->owner);
    // Lets work already queued run without blocking; the limit of 100 rounds keeps a busy context
    // from holding up the end.
    for (int i = 0; i < 100 && g_main_context_iteration(s->context.get(), FALSE); ++i) {
    }
    // Leaves the bus at once, as a portal that ends does.
    if (s->bus) g_dbus_connection_close_sync(s->bus.get(), nullptr, nullptr);
    s->bus.reset();
    s->stranger.reset();
    g_main_context_pop_thread_default(s->context.get());
  });
  // The timeout is tested first, because get() would block on a promise not yet set. The failure
  // is reported without throwing, so the destructor still joins the thread.
  if (owned_future.wait_for(std::chrono::seconds(10)) != std::future_status::ready || !owned_future.get()) {
    ADD_FAILURE() << "the fake portal could not own " << kName << " (is this run under dbus-run-session?)";
  }
}

// The quit is queued as a source in the portal's context, so it takes effect even if the loop has
// not started yet. Joining before the State is released matters because the thread holds only a
// plain pointer to it.
FakePortal::~FakePortal() {
  g_main_context_invoke(
      state_->context.get(),
      [](gpointer data) noexcept -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      state_->loop.get());
  state_->thread.join();
}

// Applies to each later call of that method until it is replaced.
void FakePortal::set_behaviour(const std::string& method, Behaviour behaviour) {
  std::lock_guard lock(state_->mutex);
  state_->behaviours[method] = std::move(behaviour);
}

std::vector<FakePortal::Call> FakePortal::calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

std::vector<std::string> FakePortal::closed_requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed_requests;
}

// Holds the sessions the client closed; those ended through close_session are not added.
std::vector<std::string> FakePortal::closed_sessions() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed_sessions;
}

// Counts all calls since the start, not only new ones, and leaves keys out. Returns false when the
// time runs out first.
bool FakePortal::wait_for_calls(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->calls.size() >= count; });
}

std::vector<FakePortal::Key> FakePortal::keys() const {
  std::lock_guard lock(state_->mutex);
  return state_->keys;
}

unsigned FakePortal::dialogs() const {
  std::lock_guard lock(state_->mutex);
  return state_->dialogs;
}

// Every token ever given out, including those used up or revoked.
std::vector<std::string> FakePortal::restore_tokens() const {
  std::lock_guard lock(state_->mutex);
  return state_->issued;
}

// A session that has already named its token keeps its restored permission; a later one naming an
// old token leads to a dialog.
void FakePortal::revoke_restore_tokens() {
  std::lock_guard lock(state_->mutex);
  state_->valid.clear();
}

// With `tell` false no signal is sent, and the client finds out only when its next key is refused.
void FakePortal::close_session(const std::string& session_handle, bool tell) {
  {
    std::lock_guard lock(state_->mutex);
    if (auto it = state_->remotes.find(session_handle); it != state_->remotes.end()) it->second.closed = true;
  }
  if (!tell) return;
  // Sent after the lock is released, as emitting needs no guarded state.
  state_->emit(state_->bus.get(), session_handle.c_str(), "org.freedesktop.portal.Session", "Closed",
               g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)));
}

// Neither the session nor the id is checked, so a test can also send a signal for something
// unknown. The time stamp is a guint64 because "t" reads 64 bits from the variable arguments.
void FakePortal::activate(const std::string& session_handle, const std::string& id) {
  state_->emit(state_->bus.get(), kPath, kShortcuts, "Activated",
               g_variant_new("(ost@a{sv})", session_handle.c_str(), id.c_str(), guint64{1},
                             g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)));
}

void FakePortal::deactivate(const std::string& session_handle, const std::string& id) {
  // The time stamp 2 puts this after the 1 that activate sends.
  state_->emit(state_->bus.get(), kPath, kShortcuts, "Deactivated",
               g_variant_new("(ost@a{sv})", session_handle.c_str(), id.c_str(), guint64{2},
                             g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)));
}

// Passes the trigger through a Behaviour so that describe can build the list. The stored session
// is not changed, so ListShortcuts keeps reporting what was bound.
void FakePortal::shortcuts_changed(const std::string& session_handle, const std::string& id,
                                   const std::string& trigger) {
  Behaviour report;
  report.trigger = trigger;
  std::vector<Shortcut> list{{id, "", trigger}};
  state_->emit(state_->bus.get(), kPath, kShortcuts, "ShortcutsChanged",
               g_variant_new("(o@a(sa{sv}))", session_handle.c_str(), state_->describe(list, report)));
}

// The same signal as from activate, but from a connection that does not own the portal's name. It
// lets a test see whether the client looks at the sender.
void FakePortal::activate_as_stranger(const std::string& session_handle, const std::string& id) {
  state_->emit(state_->stranger.get(), kPath, kShortcuts, "Activated",
               g_variant_new("(ost@a{sv})", session_handle.c_str(), id.c_str(), guint64{1},
                             g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)));
}

}  // namespace sayo::test
