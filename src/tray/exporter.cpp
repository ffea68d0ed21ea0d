#include "tray/exporter.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>

#include "display/glib_ptr.hpp"
#include "log/log.hpp"
#include "tray/tray.hpp"

namespace sayo::tray {
namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)XML";

constexpr guint32 kLayoutRevision = 1;

std::atomic<unsigned> g_next_item{1};

GDBusNodeInfo* introspection() {
  // Parsed once; the text is ours and known to be valid.
  static display::GDBusNodeInfoPtr info(g_dbus_node_info_new_for_xml(kIntrospection, nullptr));
  return info.get();
}

// a(iiay): the image as ARGB32 in network byte order.
GVariant* pixmaps(const Image& image) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  if (image.width > 0 && image.height > 0 &&
      image.rgba.size() == static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4) {
    std::vector<std::uint8_t> argb(image.rgba.size());
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
      argb[i] = image.rgba[i + 3];
      argb[i + 1] = image.rgba[i];
      argb[i + 2] = image.rgba[i + 1];
      argb[i + 3] = image.rgba[i + 2];
    }
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", image.width, image.height, bytes);
  }
  return g_variant_builder_end(&builder);
}

GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

}  // namespace

struct Exporter::Core {
  host::App* app = nullptr;
  TrayIcon* icon = nullptr;
  std::string name;
  // Set once on the main thread when the bus connection is made; changed() reads it from any
  // thread under this lock.
  mutable std::mutex connection_mutex;
  display::GObjectPtr<GDBusConnection> connection;
  display::GObjectPtr<GCancellable> cancel{g_cancellable_new()};
  guint item_registration = 0;
  guint menu_registration = 0;
  guint owner = 0;
  guint watcher = 0;
  bool name_owned = false;
  bool host_present = false;
  bool told_no_host = false;
  std::function<void()> settled;

  void settle() noexcept {
    auto done = std::exchange(settled, nullptr);
    try {
      if (done) done();
    } catch (const std::exception& e) {
      log::error(kLogTarget, "tray: start-up callback failed", {{"err", e.what()}});
    }
  }

  // ---- the tray host ----

  void register_with_host(const std::shared_ptr<Core>& self);
  void tell_no_host(std::string_view why, std::string_view err = {}) {
    settle();
    if (told_no_host) return;
    told_no_host = true;
    if (err.empty()) log::info(kLogTarget, why);
    else log::info(kLogTarget, why, {{"err", std::string(err)}});
  }

  // ---- the menu ----

  // Item ids on the bus: 0 is the root, menu entry i is i + 1.
  const MenuItem* item(gint32 id) const {
    const auto& menu = icon->menu();
    if (id < 1 || static_cast<std::size_t>(id) > menu.size()) return nullptr;
    return &menu[static_cast<std::size_t>(id - 1)];
  }

  static bool wanted(const std::vector<std::string>& names, std::string_view name) {
    if (names.empty()) return true;
    for (const auto& n : names)
      if (n == name) return true;
    return false;
  }

  GVariant* properties(gint32 id, const std::vector<std::string>& names) const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    auto add = [&](const char* key, GVariant* value) {
      if (wanted(names, key)) g_variant_builder_add(&builder, "{sv}", key, value);
      else g_variant_unref(g_variant_ref_sink(value));
    };
    if (id == 0) {
      add("children-display", g_variant_new_string("submenu"));
    } else if (const MenuItem* entry = item(id)) {
      if (entry->separator) {
        add("type", g_variant_new_string("separator"));
      } else {
        add("label", g_variant_new_string(entry->label.c_str()));
        add("enabled", g_variant_new_boolean(TRUE));
      }
      add("visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&builder);
  }

  GVariant* layout(gint32 id, gint32 depth, const std::vector<std::string>& names) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == 0 && depth != 0) {
      for (std::size_t i = 0; i < icon->menu().size(); ++i) {
        g_variant_builder_add(&children, "v", layout(static_cast<gint32>(i + 1), depth - 1, names));
      }
    }
    return g_variant_new("(i@a{sv}av)", id, properties(id, names), &children);
  }

  void export_on(display::GObjectPtr<GDBusConnection> bus, const std::shared_ptr<Core>& self);
  void menu_call(const char* method, GVariant* params, GDBusMethodInvocation* invocation);
  GVariant* menu_property(const char* name) const;
  void item_call(const char* method, GDBusMethodInvocation* invocation);
  GVariant* item_property(const char* name) const;
};

namespace {

using Weak = std::weak_ptr<Exporter::Core>;

void free_weak(gpointer data) noexcept { delete static_cast<Weak*>(data); }

std::shared_ptr<Exporter::Core> lock(gpointer data) { return static_cast<Weak*>(data)->lock(); }

std::vector<std::string> strings(GVariant* array) {
  std::vector<std::string> out;
  GVariantIter iter;
  g_variant_iter_init(&iter, array);
  const char* s = nullptr;
  while (g_variant_iter_next(&iter, "&s", &s)) out.emplace_back(s);
  return out;
}

void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
               GVariant* params, GDBusMethodInvocation* invocation, gpointer data) noexcept {
  auto core = lock(data);
  try {
    if (!core) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownObject", "gone");
      return;
    }
    if (g_strcmp0(interface, kMenuInterface) == 0) core->menu_call(method, params, invocation);
    else core->item_call(method, invocation);
  } catch (const std::exception& e) {
    log::error(kLogTarget, "tray call failed", {{"method", method}, {"err", e.what()}});
  }
}

GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* name,
                          GError** error, gpointer data) noexcept {
  auto core = lock(data);
  try {
    GVariant* value = nullptr;
    if (core) value = g_strcmp0(interface, kMenuInterface) == 0 ? core->menu_property(name) : core->item_property(name);
    if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return value;
  } catch (const std::exception& e) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "%s", e.what());
    return nullptr;
  }
}

const GDBusInterfaceVTable kVTable = {on_method, on_get_property, nullptr, {}};

void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) noexcept {
  auto core = lock(data);
  if (!core) return;
  core->name_owned = true;
  core->register_with_host(core);
}

void on_name_lost(GDBusConnection*, const gchar* name, gpointer data) noexcept {
  auto core = lock(data);
  if (!core) return;
  core->name_owned = false;
  log::warn(kLogTarget, "tray: bus name lost", {{"name", name ? name : ""}});
  core->settle();
}

void on_host_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) noexcept {
  auto core = lock(data);
  if (!core) return;
  core->host_present = true;
  core->register_with_host(core);
}

void on_host_vanished(GDBusConnection*, const gchar*, gpointer data) noexcept {
  auto core = lock(data);
  if (!core) return;
  core->host_present = false;
  core->tell_no_host("tray: no StatusNotifierWatcher on the session bus; the icon shows when a tray host starts");
}

void on_registered(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<Weak> weak(static_cast<Weak*>(data));
  display::GErrorOut error;
  display::GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  if (!reply && g_error_matches(*error.out(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  auto core = weak->lock();
  if (!core) return;
  if (!reply) log::warn(kLogTarget, "tray: the tray host refused the icon", {{"err", error.message()}});
  core->settle();
}

}  // namespace

void Exporter::Core::register_with_host(const std::shared_ptr<Core>& self) {
  if (!name_owned || !host_present) return;
  g_dbus_connection_call(connection.get(), std::string(kWatcherName).c_str(), std::string(kWatcherPath).c_str(),
                         std::string(kWatcherName).c_str(), "RegisterStatusNotifierItem",
                         g_variant_new("(s)", name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancel.get(),
                         on_registered, new Weak(self));
}

void Exporter::Core::menu_call(const char* method, GVariant* params, GDBusMethodInvocation* invocation) {
  std::string_view m = method;
  if (m == "GetLayout") {
    gint32 parent = 0;
    gint32 depth = -1;
    GVariant* names = nullptr;
    g_variant_get(params, "(ii@as)", &parent, &depth, &names);
    display::GVariantPtr owned(names);
    if (parent != 0 && !item(parent)) {
      g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error.UnknownId", "no such item");
      return;
    }
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(u@(ia{sv}av))", kLayoutRevision, layout(parent, depth, strings(names))));
  } else if (m == "GetGroupProperties") {
    GVariant* ids = nullptr;
    GVariant* names = nullptr;
    g_variant_get(params, "(@ai@as)", &ids, &names);
    display::GVariantPtr owned_ids(ids);
    display::GVariantPtr owned_names(names);
    auto wanted_names = strings(names);
    std::vector<gint32> list;
    gsize n = 0;
    const auto* raw = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &n, sizeof(gint32)));
    list.assign(raw, raw + n);
    if (list.empty()) {
      for (std::size_t i = 0; i <= icon->menu().size(); ++i) list.push_back(static_cast<gint32>(i));
    }
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ia{sv})"));
    for (gint32 id : list) {
      if (id != 0 && !item(id)) continue;
      g_variant_builder_add(&builder, "(i@a{sv})", id, properties(id, wanted_names));
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &builder));
  } else if (m == "GetProperty") {
    gint32 id = 0;
    const char* name = nullptr;
    g_variant_get(params, "(i&s)", &id, &name);
    display::GVariantPtr props(g_variant_ref_sink(properties(id, {name})));
    GVariant* value = g_variant_lookup_value(props.get(), name, nullptr);
    if (!value) {
      g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error.UnknownProperty", name);
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    g_variant_unref(value);
  } else if (m == "Event") {
    gint32 id = 0;
    const char* event = nullptr;
    g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
    std::string kind = event ? event : "";
    const MenuItem* entry = item(id);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Answered first: the handler may end the application.
    if (entry && !entry->separator && kind == "clicked") icon->menu_event(*app, entry->id);
  } else if (m == "EventGroup") {
    GVariantIter* events = nullptr;
    g_variant_get(params, "(a(isvu))", &events);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    std::vector<std::string> clicked;
    gint32 id = 0;
    const char* event = nullptr;
    while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
      const MenuItem* entry = item(id);
      if (!entry) {
        g_variant_builder_add(&errors, "i", id);
        continue;
      }
      if (!entry->separator && g_strcmp0(event, "clicked") == 0) clicked.push_back(entry->id);
    }
    g_variant_iter_free(events);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
    for (const auto& chosen : clicked) icon->menu_event(*app, chosen);
  } else if (m == "AboutToShow") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (m == "AboutToShowGroup") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                                                    g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

GVariant* Exporter::Core::menu_property(const char* name) const {
  std::string_view n = name;
  if (n == "Version") return g_variant_new_uint32(3);
  if (n == "TextDirection") return g_variant_new_string("ltr");
  if (n == "Status") return g_variant_new_string("normal");
  if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  return nullptr;
}

void Exporter::Core::item_call(const char* method, GDBusMethodInvocation* invocation) {
  std::string_view m = method;
  std::optional<TrayClick> click;
  if (m == "Activate") click = TrayClick{TrayClick::Kind::click, TrayClick::Button::left, TrayClick::ButtonState::up};
  else if (m == "SecondaryActivate")
    click = TrayClick{TrayClick::Kind::click, TrayClick::Button::middle, TrayClick::ButtonState::up};
  else if (m == "ContextMenu")
    click = TrayClick{TrayClick::Kind::click, TrayClick::Button::right, TrayClick::ButtonState::up};
  else if (m != "Scroll") {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    return;
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (click) icon->click_event(*app, *click);
}

GVariant* Exporter::Core::item_property(const char* name) const {
  std::string_view n = name;
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string(icon->id().c_str());
  if (n == "Title") return g_variant_new_string("");
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  // By name from our own folder first, so the host draws it in its panel's colours; the pixels
  // for a host that cannot find the name.
  if (n == "IconThemePath") return g_variant_new_string(icon->theme_path().c_str());
  if (n == "IconName") return g_variant_new_string(icon->icon_name().c_str());
  if (n == "OverlayIconName" || n == "AttentionIconName" || n == "AttentionMovieName") return g_variant_new_string("");
  if (n == "IconPixmap") return pixmaps(icon->icon());
  if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return no_pixmaps();
  if (n == "ToolTip") {
    auto tip = icon->tooltip();
    return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), tip ? tip->c_str() : "", "");
  }
  if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (n == "Menu") return g_variant_new_object_path(std::string(kMenuPath).c_str());
  return nullptr;
}

namespace {

// The session bus, connected without holding up the main loop; the item goes on the bus here.
void on_bus(GObject*, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<Weak> weak(static_cast<Weak*>(data));
  display::GErrorOut error;
  display::GObjectPtr<GDBusConnection> connection(g_bus_get_finish(result, error.out()));
  auto core = weak->lock();
  if (!core) return;
  if (!connection) {
    core->tell_no_host("tray: no session bus; the icon is not shown", error.message());
    return;
  }
  core->export_on(std::move(connection), core);
}

}  // namespace

void Exporter::Core::export_on(display::GObjectPtr<GDBusConnection> bus, const std::shared_ptr<Core>& self) {
  GDBusNodeInfo* info = introspection();
  display::GErrorOut item_error;
  guint item = g_dbus_connection_register_object(bus.get(), std::string(kItemPath).c_str(),
                                                 g_dbus_node_info_lookup_interface(info, kItemInterface), &kVTable,
                                                 new Weak(self), free_weak, item_error.out());
  display::GErrorOut menu_error;
  menu_registration = g_dbus_connection_register_object(bus.get(), std::string(kMenuPath).c_str(),
                                                        g_dbus_node_info_lookup_interface(info, kMenuInterface),
                                                        &kVTable, new Weak(self), free_weak, menu_error.out());
  {
    std::lock_guard lock(connection_mutex);
    connection = std::move(bus);
    item_registration = item;
  }
  if (!item || !menu_registration) {
    // Another icon of this process holds the paths: this one stays off the bus.
    log::warn(kLogTarget, "tray: cannot export the icon",
              {{"err", std::string(item_error ? item_error.message() : menu_error.message())}});
    settle();
    return;
  }
  owner = g_bus_own_name_on_connection(connection.get(), name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, on_name_acquired,
                                       on_name_lost, new Weak(self), free_weak);
  watcher = g_bus_watch_name_on_connection(connection.get(), std::string(kWatcherName).c_str(),
                                           G_BUS_NAME_WATCHER_FLAGS_NONE, on_host_appeared, on_host_vanished,
                                           new Weak(self), free_weak);
}

Exporter::Exporter(host::App& app, TrayIcon& icon, std::function<void()> settled) : core_(std::make_shared<Core>()) {
  core_->settled = std::move(settled);
  core_->app = &app;
  core_->icon = &icon;
  core_->name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(g_next_item++);
  g_bus_get(G_BUS_TYPE_SESSION, core_->cancel.get(), on_bus, new Weak(core_));
}

Exporter::~Exporter() {
  // Callbacks still queued find the core gone (their weak handles expire with it).
  g_cancellable_cancel(core_->cancel.get());
  if (core_->watcher) g_bus_unwatch_name(core_->watcher);
  if (core_->owner) g_bus_unown_name(core_->owner);
  if (core_->item_registration) g_dbus_connection_unregister_object(core_->connection.get(), core_->item_registration);
  if (core_->menu_registration) g_dbus_connection_unregister_object(core_->connection.get(), core_->menu_registration);
}

void Exporter::changed(Change change) const {
  std::lock_guard lock(core_->connection_mutex);
  if (!core_->connection || !core_->item_registration) return;
  // Thread-safe in GDBus; a host that listens reads the new value back.
  g_dbus_connection_emit_signal(core_->connection.get(), nullptr, std::string(kItemPath).c_str(), kItemInterface,
                                change == Change::icon ? "NewIcon" : "NewToolTip", nullptr, nullptr);
}

std::string Exporter::bus_name() const {
  std::lock_guard lock(core_->connection_mutex);
  return core_->connection ? core_->name : std::string();
}

}  // namespace sayo::tray
