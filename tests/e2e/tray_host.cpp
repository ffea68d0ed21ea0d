// A minimal tray host: org.kde.StatusNotifierWatcher on the session bus, a reader that follows
// the registered item's tooltip, and menu clicks through com.canonical.dbusmenu.
#include <gio/gio.h>

#include <stdexcept>

#include "e2e/session.hpp"

namespace sayo::e2e {
namespace {

constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Opens a connection of its own by address, where g_bus_get_sync would hand every caller in the
// process the same shared one. The message bus flag makes GDBus register with the bus and obtain a
// unique name. Returns null on failure; on success the caller owns the reference and must unref
// it.
GDBusConnection* new_session_connection() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) {
    g_clear_error(&error);
    return nullptr;
  }
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  g_clear_error(&error);
  return c;
}

// The title of a StatusNotifierItem tooltip, (sa(iiay)ss).
std::optional<std::string> read_tooltip(GDBusConnection* c, const std::string& name, const std::string& path) {
  // Blocks for up to 2 seconds. An item that has gone, an error reply or a value of another type
  // all give nullopt, so the caller simply tries again on its next round.
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(c, name.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", "org.kde.StatusNotifierItem", "ToolTip"),
                                                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  if (!reply) {
    g_clear_error(&error);
    return std::nullopt;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::optional<std::string> title;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE("(sa(iiay)ss)"))) {
    // Child 2 follows the icon name and the icon pixmaps: ("mic", [], "Idle", "") yields "Idle".
    GVariant* t = g_variant_get_child_value(value, 2);
    title = g_variant_get_string(t, nullptr);
    g_variant_unref(t);
  }
  g_variant_unref(value);
  g_variant_unref(reply);
  return title;
}

}  // namespace

struct TrayHost::Impl {
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GDBusConnection* connection = nullptr;  // the watcher's
  GDBusConnection* reader = nullptr;      // the tooltip reader's and the menu's
  GDBusNodeInfo* node = nullptr;
  guint object = 0;
  guint owner = 0;
  // Set from the name-acquired callback on the watcher thread and polled by the constructor on the
  // caller's thread, hence atomic.
  std::atomic<bool> owned{false};
  std::atomic<bool> stop{false};
  std::thread watcher_thread;
  std::thread reader_thread;

  // Guards the four fields below, which the watcher thread, the reader thread and the test's
  // thread share. It is not recursive, so code that holds it must not call accessors such as
  // item().
  mutable std::mutex mutex;
  std::optional<std::string> item_name;
  std::optional<std::chrono::system_clock::time_point> registered;
  std::string item_path = "/StatusNotifierItem";
  std::vector<std::string> tips;

  // Runs on the watcher thread. A later registration replaces the earlier one, so one item at most
  // is tracked. RegisterStatusNotifierHost changes nothing and is only acknowledged.
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      const gchar* service = nullptr;
      g_variant_get(params, "(&s)", &service);
      {
        std::lock_guard lock(self->mutex);
        self->registered = std::chrono::system_clock::now();
        // A path alone names an object of the caller; a bus name uses the standard path.
        if (service && service[0] == '/') {
          // For example, "/org/example/Item" sent by ":1.42" is stored as the name ":1.42" with
          // that path, because a path alone does not say which connection to ask.
          self->item_name = sender;
          self->item_path = service;
        } else {
          self->item_name = service ? service : sender;
        }
      }
      g_dbus_connection_emit_signal(self->connection, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                    "StatusNotifierItemRegistered", g_variant_new("(s)", service), nullptr);
    }
    // Both methods return nothing, and a null value stands for the empty tuple. Without this reply
    // the caller would wait until its own timeout.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                          gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Reports a host as present, because a program may decline to show a tray item when there is
    // none.
    if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    // Of the three properties in the XML only RegisteredStatusNotifierItems is left here; GDBus
    // turns away names the XML does not declare. The list is empty until an item registers.
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    std::lock_guard lock(self->mutex);
    if (self->item_name) g_variant_builder_add(&items, "s", self->item_name->c_str());
    return g_variant_builder_end(&items);
  }

  void watch() {
    // GDBus delivers object calls and name callbacks to the context that is the thread's default
    // at registration. This push must therefore come before both registrations, or the loop below
    // would never run on_call, on_get or the acquired callback.
    g_main_context_push_thread_default(context);
    static const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
    // The object is exported before the name is requested, so a client that reacts to the name
    // appearing already finds something to call.
    object = g_dbus_connection_register_object(connection, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this,
                                               nullptr, nullptr);
    owner = g_bus_own_name_on_connection(
        connection, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer data) { static_cast<Impl*>(data)->owned = true; }, nullptr, this,
        nullptr);
    g_main_loop_run(loop);
    if (owner) g_bus_unown_name(owner);
    if (object) g_dbus_connection_unregister_object(connection, object);
    g_main_context_pop_thread_default(context);
  }

  // Reads the tooltip continuously: a state such as typing may last only a few milliseconds.
  void follow() {
    while (!stop) {
      std::optional<std::string> name;
      std::string path;
      {
        // Copies the target and lets the lock go before the D-Bus call, which may block for 2
        // seconds; holding it would stall on_call and every accessor for as long.
        std::lock_guard lock(mutex);
        name = item_name;
        path = item_path;
      }
      if (name) {
        if (auto tip = read_tooltip(reader, *name, path)) {
          std::lock_guard lock(mutex);
          // Records changes, not samples: reads of Idle, Idle, Typing, Idle leave Idle, Typing,
          // Idle.
          if (tips.empty() || tips.back() != *tip) tips.push_back(*tip);
        }
      }
      std::this_thread::sleep_for(name ? 1ms : 20ms);
    }
  }
};

TrayHost::TrayHost() : impl_(std::make_unique<Impl>()) {
  impl_->connection = new_session_connection();
  impl_->reader = new_session_connection();
  impl_->node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  if (!impl_->connection || !impl_->reader || !impl_->node) throw std::runtime_error("no session bus");
  impl_->watcher_thread = std::thread([this] { impl_->watch(); });
  // Waits until the bus has granted the name, so that a program started after construction finds
  // the watcher at once.
  if (!eventually([this] { return impl_->owned.load(); }, 10s, 10ms))
    throw std::runtime_error("could not own org.kde.StatusNotifierWatcher");
  impl_->reader_thread = std::thread([this] { impl_->follow(); });
}

TrayHost::~TrayHost() {
  // The reader leaves its loop at the next check of this flag, so the join can last as long as one
  // pending tooltip call. Both threads must have ended before the connections, loop and context
  // they use are released below.
  impl_->stop = true;
  if (impl_->reader_thread.joinable()) impl_->reader_thread.join();
  // Queues the quit on the watcher's own context, so it runs there between callbacks; watch() then
  // gives up the name and the object before its thread ends.
  g_main_context_invoke(
      impl_->context, [](gpointer loop) -> gboolean { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; },
      impl_->loop);
  if (impl_->watcher_thread.joinable()) impl_->watcher_thread.join();
  if (impl_->node) g_dbus_node_info_unref(impl_->node);
  if (impl_->connection) g_object_unref(impl_->connection);
  if (impl_->reader) g_object_unref(impl_->reader);
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
}

std::optional<std::string> TrayHost::item() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->item_name;
}

std::optional<std::chrono::system_clock::time_point> TrayHost::registered_at() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->registered;
}

// Goes back to the state before any registration: item() and registered_at() are empty until a
// program registers again, which lets a test tell a restarted program from the previous one.
void TrayHost::forget_item() {
  std::lock_guard lock(impl_->mutex);
  impl_->item_name.reset();
  impl_->registered.reset();
  impl_->item_path = "/StatusNotifierItem";
  impl_->tips.clear();
}

std::vector<std::string> TrayHost::tooltips() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->tips;
}

std::string TrayHost::tooltip() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->tips.empty() ? std::string() : impl_->tips.back();
}

void TrayHost::clear_tooltips() {
  std::lock_guard lock(impl_->mutex);
  // Keeps the newest entry, so tooltip() still gives the current state and follow() does not
  // record an unchanged tooltip as new: {Idle, Typing, Idle} becomes {Idle}.
  if (impl_->tips.size() > 1) impl_->tips.erase(impl_->tips.begin(), impl_->tips.end() - 1);
}

// Asks the item for its menu path, looks up the entry's numeric id by label, then sends that id a
// click. Returns false when no item is registered, a call fails or no entry has the label; true
// means the program answered the event, not that its action has finished.
bool TrayHost::click_menu(const std::string& label) {
  const auto name = item();
  if (!name) return false;
  GError* error = nullptr;
  // The menu's path is the item's Menu property.
  GVariant* reply = g_dbus_connection_call_sync(impl_->reader, name->c_str(), impl_->item_path.c_str(),
                                                "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"),
                                                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // Copied into a string because the pointer belongs to value, which is released next.
  const std::string menu_path = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  g_variant_unref(reply);

  const gchar* const no_properties[] = {nullptr};
  // Asks for the tree from the root, id 0, at unlimited depth (-1); an empty list of names
  // requests all properties.
  reply = g_dbus_connection_call_sync(impl_->reader, name->c_str(), menu_path.c_str(), "com.canonical.dbusmenu",
                                      "GetLayout", g_variant_new("(ii^as)", 0, -1, no_properties),
                                      G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  std::optional<gint32> id;
  // The reply is (revision, root), and the root is (id, properties, children), hence child 1 and
  // then child 2. Only the root's direct children are compared, so a label inside a submenu is not
  // found.
  GVariant* layout = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children) && !id; ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 child_id = 0;
    GVariant* props = nullptr;
    g_variant_get_child(child, 0, "i", &child_id);
    props = g_variant_get_child_value(child, 1);
    const gchar* text = nullptr;
    // "&s" borrows the text from props, so the comparison has to come before the unref. Entries
    // without a label, such as separators, are passed over, and the first match ends the loop.
    if (g_variant_lookup(props, "label", "&s", &text) && text && label == text) id = child_id;
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  if (!id) return false;

  reply = g_dbus_connection_call_sync(impl_->reader, name->c_str(), menu_path.c_str(), "com.canonical.dbusmenu",
                                      "Event", g_variant_new("(isvu)", *id, "clicked", g_variant_new_int32(0), 0u),
                                      nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

}  // namespace sayo::e2e
