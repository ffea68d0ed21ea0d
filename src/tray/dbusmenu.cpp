#include "tray/dbusmenu.hpp"

#include "tray/tray.hpp"

namespace sayo::tray {
namespace {

constexpr const char* kIntrospection = R"XML(
<node>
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

GDBusInterfaceInfo* info() {
  // Parsed once; the text is ours and known to be valid.
  static display::GDBusNodeInfoPtr node(g_dbus_node_info_new_for_xml(kIntrospection, nullptr));
  return node->interfaces[0];
}

bool wanted(const std::vector<std::string>& names, std::string_view name) {
  if (names.empty()) return true;
  for (const auto& n : names)
    if (n == name) return true;
  return false;
}

std::vector<std::string> strings(GVariant* array) {
  std::vector<std::string> out;
  GVariantIter iter;
  g_variant_iter_init(&iter, array);
  const char* s = nullptr;
  while (g_variant_iter_next(&iter, "&s", &s)) out.emplace_back(s);
  return out;
}

GVariant* no_ids() { return g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0); }

// ---- the methods ----

void get_layout(DbusMenu& menu, GVariant* params, GDBusMethodInvocation* invocation) {
  gint32 parent = 0;
  gint32 depth = -1;
  GVariant* names = nullptr;
  g_variant_get(params, "(ii@as)", &parent, &depth, &names);
  display::GVariantPtr owned(names);
  if (parent != 0 && !menu.item(parent)) {
    g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error.UnknownId", "no such item");
    return;
  }
  g_dbus_method_invocation_return_value(
      invocation, g_variant_new("(u@(ia{sv}av))", kLayoutRevision, menu.layout(parent, depth, strings(names))));
}

void get_group_properties(DbusMenu& menu, GVariant* params, GDBusMethodInvocation* invocation) {
  GVariant* ids = nullptr;
  GVariant* names = nullptr;
  g_variant_get(params, "(@ai@as)", &ids, &names);
  display::GVariantPtr owned_ids(ids);
  display::GVariantPtr owned_names(names);
  auto wanted_names = strings(names);
  gsize n = 0;
  const auto* raw = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &n, sizeof(gint32)));
  std::vector<gint32> list(raw, raw + n);
  // No ids: every item, the root first.
  if (list.empty()) {
    for (std::size_t i = 0; i <= menu.icon.menu().size(); ++i) list.push_back(static_cast<gint32>(i));
  }
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ia{sv})"));
  for (gint32 id : list) {
    if (id != 0 && !menu.item(id)) continue;
    g_variant_builder_add(&builder, "(i@a{sv})", id, menu.properties(id, wanted_names));
  }
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &builder));
}

void get_property(DbusMenu& menu, GVariant* params, GDBusMethodInvocation* invocation) {
  gint32 id = 0;
  const char* name = nullptr;
  g_variant_get(params, "(i&s)", &id, &name);
  display::GVariantPtr props(g_variant_ref_sink(menu.properties(id, {name})));
  display::GVariantPtr value(g_variant_lookup_value(props.get(), name, nullptr));
  if (!value) {
    g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error.UnknownProperty", name);
    return;
  }
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value.get()));
}

void event(DbusMenu& menu, GVariant* params, GDBusMethodInvocation* invocation) {
  gint32 id = 0;
  const char* kind = nullptr;
  g_variant_get(params, "(i&svu)", &id, &kind, nullptr, nullptr);
  const MenuItem* entry = menu.item(id);
  const bool clicked = entry && !entry->separator && g_strcmp0(kind, "clicked") == 0;
  const std::string chosen = clicked ? entry->id : std::string();
  // Answered first: the handler may end the application.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (clicked) menu.icon.menu_event(menu.app, chosen);
}

void event_group(DbusMenu& menu, GVariant* params, GDBusMethodInvocation* invocation) {
  GVariantIter* events = nullptr;
  g_variant_get(params, "(a(isvu))", &events);
  GVariantBuilder errors;
  g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
  std::vector<std::string> clicked;
  gint32 id = 0;
  const char* kind = nullptr;
  while (g_variant_iter_next(events, "(i&svu)", &id, &kind, nullptr, nullptr)) {
    const MenuItem* entry = menu.item(id);
    if (!entry) {
      g_variant_builder_add(&errors, "i", id);
      continue;
    }
    if (!entry->separator && g_strcmp0(kind, "clicked") == 0) clicked.push_back(entry->id);
  }
  g_variant_iter_free(events);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
  for (const auto& chosen : clicked) menu.icon.menu_event(menu.app, chosen);
}

// The menu never changes: nothing needs an update before it is shown.
void about_to_show(DbusMenu&, GVariant*, GDBusMethodInvocation* invocation) {
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
}

void about_to_show_group(DbusMenu&, GVariant*, GDBusMethodInvocation* invocation) {
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai@ai)", no_ids(), no_ids()));
}

const bus::Method<DbusMenu> kMethods[] = {
    {"GetLayout", get_layout},
    {"GetGroupProperties", get_group_properties},
    {"GetProperty", get_property},
    {"Event", event},
    {"EventGroup", event_group},
    {"AboutToShow", about_to_show},
    {"AboutToShowGroup", about_to_show_group},
};

const bus::Property<DbusMenu> kProperties[] = {
    {"Version", [](const DbusMenu&) { return g_variant_new_uint32(3); }},
    {"TextDirection", [](const DbusMenu&) { return g_variant_new_string("ltr"); }},
    {"Status", [](const DbusMenu&) { return g_variant_new_string("normal"); }},
    {"IconThemePath", [](const DbusMenu&) { return g_variant_new_strv(nullptr, 0); }},
};

}  // namespace

const bus::Interface<DbusMenu>& DbusMenu::interface() {
  static const bus::Interface<DbusMenu> iface{info, kMethods, kProperties};
  return iface;
}

const MenuItem* DbusMenu::item(gint32 id) const {
  const auto& entries = icon.menu();
  if (id < 1 || static_cast<std::size_t>(id) > entries.size()) return nullptr;
  return &entries[static_cast<std::size_t>(id - 1)];
}

GVariant* DbusMenu::properties(gint32 id, const std::vector<std::string>& names) const {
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

GVariant* DbusMenu::layout(gint32 id, gint32 depth, const std::vector<std::string>& names) const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (id == 0 && depth != 0) {
    for (std::size_t i = 0; i < icon.menu().size(); ++i) {
      g_variant_builder_add(&children, "v", layout(static_cast<gint32>(i + 1), depth - 1, names));
    }
  }
  return g_variant_new("(i@a{sv}av)", id, properties(id, names), &children);
}

}  // namespace sayo::tray
