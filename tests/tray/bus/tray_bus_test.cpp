// The tray on a real session bus (scripts/desktop-env): the test plays the tray host, a
// StatusNotifierWatcher on a connection of its own, and drives the item and its menu over D-Bus
// the way a panel does.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "build_config.hpp"
#include "display/glib_ptr.hpp"
#include "log/log.hpp"
#include "shell/support.hpp"
#include "tray/tray.hpp"

namespace sayo::test {
namespace {

using display::GVariantPtr;

// A macro and not a function, because GTEST_SKIP returns from the function it stands in. It has to
// be a test's first statement, before a Panel tries to connect to the bus.
#define SKIP_WITHOUT_DESKTOP() \
  if (!std::getenv("SAYO_DESKTOP_ENV")) GTEST_SKIP() << "needs scripts/desktop-env"

constexpr const char* kWatcherXml = R"XML(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  </interface>
</node>)XML";

// The panel's side: a connection of its own, a watcher it can start and stop, calls that wait
// while the main loop runs, and the item's signals.
class Panel {
 public:
  // The connection is opened from the bus address instead of taken with g_bus_get_sync, which
  // would hand back the process-wide shared one. With its own connection the panel has its own
  // unique name, and its calls cross the bus as another program's would. The message-bus flag
  // makes GDBus do the opening Hello exchange that assigns that name.
  Panel() {
    display::GErrorOut error;
    display::GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    connection_.reset(g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    EXPECT_TRUE(connection_) << error.message();
    // Kept as a member because start_watcher takes the interface description from it on each
    // start; it is released only after the watcher has stopped.
    info_ = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    // The sender is left open since the item's bus name is not known yet; the interface and the
    // object path do the filtering.
    subscription_ = g_dbus_connection_signal_subscribe(connection_.get(), nullptr, "org.kde.StatusNotifierItem",
                                                       nullptr, "/StatusNotifierItem", nullptr,
                                                       G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
  }
  // The watcher and the subscription both hold a pointer to this object, so they are taken down
  // first. The final pump lets the main loop work off what is already queued while the Panel still
  // exists.
  ~Panel() {
    stop_watcher();
    g_dbus_connection_signal_unsubscribe(connection_.get(), subscription_);
    g_dbus_node_info_unref(info_);
    host::headless::pump();
  }

  void start_watcher() {
    static const GDBusInterfaceVTable vtable = {on_method, nullptr, nullptr, {}};
    // The object is registered before the name is requested, so whoever sees the name appear can
    // call the object at once.
    object_ = g_dbus_connection_register_object(connection_.get(), "/StatusNotifierWatcher", info_->interfaces[0],
                                                &vtable, this, nullptr, nullptr);
    // Cleared on each start; otherwise a restart would see the flag from the previous run and go
    // on before the name is owned again.
    owned_ = false;
    owner_ = g_bus_own_name_on_connection(connection_.get(), "org.kde.StatusNotifierWatcher",
                                          G_BUS_NAME_OWNER_FLAGS_NONE, on_acquired, nullptr, this, nullptr);
    ASSERT_TRUE(host::headless::pump_until([&] { return owned_; }));
  }

  // Clearing both ids makes a second call harmless, which matters because a test may stop the
  // watcher itself and the destructor stops it again.
  void stop_watcher() {
    if (owner_) g_bus_unown_name(owner_);
    if (object_) g_dbus_connection_unregister_object(connection_.get(), object_);
    owner_ = object_ = 0;
  }

  // A method call on `name`, waiting for the reply while the loop runs; null on an error, whose
  // D-Bus name is then in `error_name`.
  GVariantPtr call(const std::string& name, const char* path, const char* iface, const char* method,
                   GVariant* params, std::string* error_name = nullptr) {
    // Lives on this stack frame and is filled in by the callback while the loop below runs.
    struct Pending {
      bool done = false;
      GVariant* reply = nullptr;
      std::string error;
    } pending;
    // Item and panel share this process and its main loop, so a blocking call would hold up the
    // very loop the answer depends on. The call is sent asynchronously with a limit of 5000 ms,
    // and the loop is pumped until the callback has run.
    g_dbus_connection_call(
        connection_.get(), name.c_str(), path, iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          display::GErrorOut error;
          p->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
          if (error) {
            // A D-Bus error carries a name such as org.freedesktop.DBus.Error.UnknownMethod, which
            // the tests compare. An error without such a name falls back to its message text.
            display::GCharPtr remote(g_dbus_error_get_remote_error(error.get()));
            p->error = remote ? remote.get() : error.message();
          }
          p->done = true;
        },
        &pending);
    EXPECT_TRUE(host::headless::pump_until([&] { return pending.done; }));
    if (error_name) *error_name = pending.error;
    // The finish function returns a reference of its own, which passes to the caller here; after
    // an error the pointer is null.
    return GVariantPtr(pending.reply);
  }

  GVariantPtr property(const std::string& name, const char* iface, const char* property) {
    auto reply = call(name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", iface, property));
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    // Get wraps its result in a variant, so the reply is "(v)". Unpacking with "v" gives the inner
    // value with its own reference, and it stays valid after the reply is released.
    g_variant_get(reply.get(), "(v)", &value);
    return GVariantPtr(value);
  }

  // True means the call was answered, not that anything happened: a click on a separator or a
  // hover is answered as well.
  bool menu_event(const std::string& name, int id, const char* event = "clicked") {
    return call(name, "/MenuBar", "com.canonical.dbusmenu", "Event",
                g_variant_new("(isvu)", id, event, g_variant_new_int32(0), 0u)) != nullptr;
  }

  std::vector<std::string> registered;
  std::vector<std::string> signals;

 private:
  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                        GDBusMethodInvocation* invocation, gpointer data) {
    const char* service = nullptr;
    // "&s" borrows the string from the parameters, so it is copied into the list before the call
    // is answered. The null return value stands for an empty reply.
    g_variant_get(params, "(&s)", &service);
    static_cast<Panel*>(data)->registered.emplace_back(service);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static void on_acquired(GDBusConnection*, const gchar*, gpointer data) { static_cast<Panel*>(data)->owned_ = true; }
  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*,
                        gpointer data) {
    // Only the name is kept, in order of arrival. Tests read the new values through property().
    static_cast<Panel*>(data)->signals.emplace_back(signal);
  }

  display::GObjectPtr<GDBusConnection> connection_;
  GDBusNodeInfo* info_ = nullptr;
  guint subscription_ = 0;
  guint object_ = 0;
  guint owner_ = 0;
  bool owned_ = false;
};

// The menu as the panel shows it: "label" or "---" for a separator.
std::vector<std::string> menu_of(GVariant* reply) {
  // The reply is a revision followed by the root node, and a node is its id, its properties and
  // its children. Child 1 of the reply is therefore the root, and child 2 of the root is the list
  // of entries.
  GVariant* layout = g_variant_get_child_value(reply, 1);
  GVariantPtr owned(layout);
  GVariantPtr children(g_variant_get_child_value(layout, 2));
  std::vector<std::string> shown;
  for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
    // Each entry is boxed in a variant and has to be unboxed before its properties can be reached
    // as child 1.
    GVariantPtr boxed(g_variant_get_child_value(children.get(), i));
    GVariantPtr child(g_variant_get_variant(boxed.get()));
    GVariantPtr props(g_variant_get_child_value(child.get(), 1));
    const char* label = nullptr;
    const char* type = nullptr;
    // Separators are recognised by their type since they have no label. An entry with neither
    // property would be left out of the result, which would show as a shorter list.
    if (g_variant_lookup(props.get(), "type", "&s", &type) && std::string(type) == "separator") shown.emplace_back("---");
    else if (g_variant_lookup(props.get(), "label", "&s", &label)) shown.emplace_back(label);
  }
  return shown;
}

// A StatusNotifierItem pixmap holds its bytes as alpha, red, green, blue, while the decoded image
// holds red, green, blue, alpha. A pixel stored as 10, 20, 30, 255 therefore becomes 255, 10, 20,
// 30.
std::vector<std::uint8_t> argb_of(const tray::Image& image) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    out.insert(out.end(), {image.rgba[i + 3], image.rgba[i], image.rgba[i + 1], image.rgba[i + 2]});
  }
  return out;
}

// Each pixmap is a width, a height and the bytes. Exactly one size is expected, and its measures
// are returned through the pointers.
std::vector<std::uint8_t> first_pixmap(GVariant* pixmaps, int* width, int* height) {
  EXPECT_EQ(g_variant_n_children(pixmaps), 1u);
  GVariantPtr first(g_variant_get_child_value(pixmaps, 0));
  GVariantPtr bytes(g_variant_get_child_value(first.get(), 2));
  g_variant_get_child(first.get(), 0, "i", width);
  g_variant_get_child(first.get(), 1, "i", height);
  gsize n = 0;
  const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes.get(), &n, 1));
  // The data pointer belongs to `bytes`, so the content is copied into the vector before that
  // reference is dropped.
  return {data, data + n};
}

// Follows one item through its life with a panel: registration, properties, menu, clicks, a state
// change and quitting. The steps build on each other, because the recorded window calls and the
// signals add up over the whole test.
TEST(TrayBus, RegistersWithTheHostAndAnswersThePanel) {
  SKIP_WITHOUT_DESKTOP();
  TempDir dir;
  Panel panel;
  // The watcher is running before the tray is built, so this covers the case where a host is
  // already there; the last test covers the opposite order.
  panel.start_watcher();
  auto h = shell_app();
  auto state = app_data(*h.app, dir.path());
  EventLog events(*h.app);
  const auto icons = dir.path() / "icons";
  ASSERT_TRUE(tray::build(*h.app, icons));
  auto icon = tray::by_id(*h.app, "sayo-tray");
  ASSERT_TRUE(icon);
  // Registration arrives as a call over the bus, so it can only be seen after the loop has run.
  ASSERT_TRUE(host::headless::pump_until([&] { return !panel.registered.empty(); }));
  const std::string item = icon->bus_name();
  EXPECT_EQ(panel.registered, std::vector<std::string>{item});
  EXPECT_TRUE(item.starts_with("org.kde.StatusNotifierItem-"));

  // The item's properties.
  const char* sni = "org.kde.StatusNotifierItem";
  // The temporary returned by property() lives until the end of the full expression, so the
  // borrowed string is still valid while it is compared.
  EXPECT_STREQ(g_variant_get_string(panel.property(item, sni, "Id").get(), nullptr), "sayo-tray");
  EXPECT_STREQ(g_variant_get_string(panel.property(item, sni, "Status").get(), nullptr), "Active");
  EXPECT_FALSE(g_variant_get_boolean(panel.property(item, sni, "ItemIsMenu").get()));
  EXPECT_STREQ(g_variant_get_string(panel.property(item, sni, "Menu").get(), nullptr), "/MenuBar");
  int width = 0;
  int height = 0;
  auto pixels = first_pixmap(panel.property(item, sni, "IconPixmap").get(), &width, &height);
  EXPECT_EQ(width, 32);
  EXPECT_EQ(height, 32);
  auto plain = tray::decode_png(tray::mark_png(tray::Mark::plain)).value();
  EXPECT_EQ(pixels, argb_of(plain));
  // ToolTip is a structure whose child at index 2 is the title. The string is borrowed from
  // `value` and copied into the result before `value` goes away.
  auto tooltip = [&] {
    const char* text = nullptr;
    auto value = panel.property(item, sni, "ToolTip");
    g_variant_get_child(value.get(), 2, "&s", &text);
    return std::string(text ? text : "<none>");
  };
  EXPECT_EQ(tooltip(), "") << "no tooltip until the engine reports";
  // By name too, from a folder of ours that holds the symbolic icons, so the panel colours it.
  auto string_property = [&](const char* name) {
    return std::string(g_variant_get_string(panel.property(item, sni, name).get(), nullptr));
  };
  EXPECT_EQ(string_property("IconThemePath"), icons.string());
  EXPECT_EQ(string_property("IconName"), "sayo-tray-plain-symbolic");
  // All four marks must be in the folder from the start, not just the one on show, since a later
  // icon change only names another file there.
  for (auto mark : {tray::Mark::plain, tray::Mark::recording, tray::Mark::busy, tray::Mark::error}) {
    EXPECT_EQ(read_file(icons / (tray::symbolic_name(mark) + ".svg")), tray::symbolic_svg(mark));
  }

  // The menu, as a panel reads it.
  auto layout = panel.call(item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_TRUE(layout);
  EXPECT_EQ(menu_of(layout.get()),
            (std::vector<std::string>{"Dashboard", "Settings", "---", "Pause", "Resume", "---", "Quit"}));

  // Its items: ids 1 to 7 in that order.
  ASSERT_TRUE(panel.menu_event(item, 4));
  ASSERT_TRUE(panel.menu_event(item, 5));
  // Neither a hover on Pause nor the click on the separator may send anything. The third try_recv
  // below, which must be empty, proves both.
  ASSERT_TRUE(panel.menu_event(item, 4, "hovered"));
  ASSERT_TRUE(panel.menu_event(item, 3));
  auto first = state.events.try_recv();
  auto second = state.events.try_recv();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(std::holds_alternative<state::event::Pause>(*first));
  EXPECT_TRUE(std::holds_alternative<state::event::Resume>(*second));
  EXPECT_FALSE(state.events.try_recv());
  ASSERT_TRUE(panel.menu_event(item, 1));
  EXPECT_EQ(h.probe->opened_urls(), std::vector<std::string>{std::string(build::kWebOrigin) + "/dashboard"});
  ASSERT_TRUE(panel.menu_event(item, 2));
  // Settings shows and focuses the main window. The probe keeps these calls, so the check after
  // Activate lists them again, followed by the three new ones.
  EXPECT_EQ(calls_of(h, "main"), (std::vector<std::string>{"show", "set_focus"}));

  // A left click is Activate; the context click opens the menu on the panel's side only.
  ASSERT_TRUE(panel.call(item, "/StatusNotifierItem", sni, "ContextMenu", g_variant_new("(ii)", 10, 10)));
  // Checked before Activate is sent, so a context click that counted as an icon click could not
  // hide behind the real one.
  EXPECT_EQ(events.count("tray-clicked"), 0u);
  ASSERT_TRUE(panel.call(item, "/StatusNotifierItem", sni, "Activate", g_variant_new("(ii)", 10, 10)));
  EXPECT_EQ(events.payloads("tray-clicked"), std::vector<host::Json>{nullptr});
  EXPECT_EQ(calls_of(h, "main"), (std::vector<std::string>{"show", "set_focus", "show", "unminimize", "set_focus"}));

  // The engine's state changes reach the panel as signals and new values.
  icon->set_tooltip("Sayo \u2014 recording");
  icon->set_icon(tray::decode_png(tray::mark_png(tray::Mark::recording)).value(),
                 tray::symbolic_name(tray::Mark::recording));
  // The signals come over the bus one by one, so the loop runs until both have arrived; their
  // order then follows the two setters.
  ASSERT_TRUE(host::headless::pump_until([&] { return panel.signals.size() >= 2; }));
  EXPECT_EQ(panel.signals, (std::vector<std::string>{"NewToolTip", "NewIcon"}));
  // As a panel would, the test fetches the property again after the signal to see the new value.
  EXPECT_EQ(tooltip(), "Sayo \u2014 recording");
  EXPECT_EQ(string_property("IconName"), "sayo-tray-recording-symbolic");
  pixels = first_pixmap(panel.property(item, sni, "IconPixmap").get(), &width, &height);
  EXPECT_EQ(pixels, argb_of(tray::decode_png(tray::mark_png(tray::Mark::recording)).value()));

  // Quit asks the application to exit.
  ASSERT_TRUE(panel.menu_event(item, 7));
  EXPECT_TRUE(host::headless::pump_until([&] { return h.probe->quit_called(); }));
}

// Every call a panel may make on the menu and the item, with the answer GDBus sends back (as
// g_variant_print shows it) or the D-Bus error; the menu's clicks reach the handlers in order.
TEST(TrayBus, EveryMenuAndItemCallIsAnswered) {
  SKIP_WITHOUT_DESKTOP();
  TempDir dir;
  Panel panel;
  panel.start_watcher();
  auto h = shell_app();
  auto state = app_data(*h.app, dir.path());
  EventLog events(*h.app);
  ASSERT_TRUE(tray::build(*h.app));
  auto icon = tray::by_id(*h.app, "sayo-tray");
  ASSERT_TRUE(host::headless::pump_until([&] { return !panel.registered.empty(); }));
  const std::string item = icon->bus_name();

  // The array is copied into the new variant, so the local vector may go when the lambda returns.
  // An empty list gives an empty array of the right type.
  auto ids = [](std::initializer_list<gint32> list) {
    std::vector<gint32> v(list);
    return g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, v.data(), v.size(), sizeof(gint32));
  };
  auto names = [](std::initializer_list<const char*> list) {
    std::vector<const char*> v(list);
    return g_variant_new_strv(v.data(), static_cast<gssize>(v.size()));
  };
  // The builder is given its full type at the start, which keeps the array well typed for an empty
  // list too.
  auto events_of = [](std::initializer_list<std::pair<gint32, const char*>> list) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(isvu)"));
    for (const auto& [id, kind] : list) g_variant_builder_add(&builder, "(isvu)", id, kind, g_variant_new_int32(0), 0u);
    return g_variant_builder_end(&builder);
  };
  auto get = [](const char* iface, const char* property) { return g_variant_new("(ss)", iface, property); };

  constexpr const char* kMenu = "com.canonical.dbusmenu";
  constexpr const char* kItem = "org.kde.StatusNotifierItem";
  constexpr const char* kProps = "org.freedesktop.DBus.Properties";
  struct Case {
    const char* path;
    const char* iface;
    const char* method;
    // A new variant starts with a floating reference, which the D-Bus call takes over. Each row's
    // parameters can therefore be sent only once.
    GVariant* params;
    std::string answer;  // printed reply, or the error's D-Bus name
  };
  // In GetGroupProperties an empty id list means every entry including the root, an empty name
  // list means every property, and the unknown id 99 is skipped without an error. GetLayout with
  // depth 0 returns the node without its children. EventGroup reports the ids it does not know,
  // here [99], and still handles the others, while a single Event on 99 is simply answered.
  const Case cases[] = {
      {"/MenuBar", kMenu, "GetGroupProperties", g_variant_new("(@ai@as)", ids({2, 3, 99}), names({"label"})),
       "([(2, {'label': <'Settings'>}), (3, {})],)"},
      {"/MenuBar", kMenu, "GetGroupProperties", g_variant_new("(@ai@as)", ids({}), names({"enabled"})),
       "([(0, @a{sv} {}), (1, {'enabled': <true>}), (2, {'enabled': <true>}), (3, {}), (4, {'enabled': <true>}), "
       "(5, {'enabled': <true>}), (6, {}), (7, {'enabled': <true>})],)"},
      {"/MenuBar", kMenu, "GetGroupProperties", g_variant_new("(@ai@as)", ids({3}), names({})),
       "([(3, {'type': <'separator'>, 'visible': <true>})],)"},
      {"/MenuBar", kMenu, "GetProperty", g_variant_new("(is)", 1, "label"), "(<'Dashboard'>,)"},
      {"/MenuBar", kMenu, "GetProperty", g_variant_new("(is)", 3, "label"),
       "com.canonical.dbusmenu.Error.UnknownProperty"},
      {"/MenuBar", kMenu, "GetLayout", g_variant_new("(ii@as)", 4, 0, names({"label"})),
       "(uint32 1, (4, {'label': <'Pause'>}, @av []))"},
      {"/MenuBar", kMenu, "GetLayout", g_variant_new("(ii@as)", 0, 0, names({})),
       "(uint32 1, (0, {'children-display': <'submenu'>}, @av []))"},
      {"/MenuBar", kMenu, "GetLayout", g_variant_new("(ii@as)", 99, -1, names({})),
       "com.canonical.dbusmenu.Error.UnknownId"},
      {"/MenuBar", kMenu, "AboutToShow", g_variant_new("(i)", 0), "(false,)"},
      {"/MenuBar", kMenu, "AboutToShowGroup", g_variant_new("(@ai)", ids({1, 2})), "(@ai [], @ai [])"},
      {"/MenuBar", kMenu, "EventGroup",
       g_variant_new("(@a(isvu))", events_of({{4, "clicked"}, {99, "clicked"}, {5, "hovered"}, {3, "clicked"}, {5, "clicked"}})),
       "([99],)"},
      {"/MenuBar", kMenu, "Event", g_variant_new("(isvu)", 99, "clicked", g_variant_new_int32(0), 0u), "()"},
      {"/MenuBar", kMenu, "Frobnicate", g_variant_new("()"), "org.freedesktop.DBus.Error.UnknownMethod"},
      {"/MenuBar", kProps, "GetAll", g_variant_new("(s)", kMenu),
       "({'Version': <uint32 3>, 'TextDirection': <'ltr'>, 'Status': <'normal'>, 'IconThemePath': <@as []>},)"},
      {"/StatusNotifierItem", kItem, "Scroll", g_variant_new("(is)", 1, "vertical"), "()"},
      {"/StatusNotifierItem", kItem, "SecondaryActivate", g_variant_new("(ii)", 0, 0), "()"},
      {"/StatusNotifierItem", kItem, "Frobnicate", g_variant_new("()"), "org.freedesktop.DBus.Error.UnknownMethod"},
      {"/StatusNotifierItem", kProps, "Get", get(kItem, "Category"), "(<'ApplicationStatus'>,)"},
      {"/StatusNotifierItem", kProps, "Get", get(kItem, "Title"), "(<''>,)"},
      {"/StatusNotifierItem", kProps, "Get", get(kItem, "WindowId"), "(<0>,)"},
      {"/StatusNotifierItem", kProps, "Get", get(kItem, "OverlayIconName"), "(<''>,)"},
      {"/StatusNotifierItem", kProps, "Get", get(kItem, "AttentionMovieName"), "(<''>,)"},
      {"/StatusNotifierItem", kProps, "Get", get(kItem, "AttentionIconPixmap"), "(<@a(iiay) []>,)"},
      {"/StatusNotifierItem", kProps, "Get", get(kItem, "NoSuchThing"), "org.freedesktop.DBus.Error.InvalidArgs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.iface) + "." + c.method);
    std::string error;
    auto reply = panel.call(item, c.path, c.iface, c.method, c.params, &error);
    if (reply) {
      // TRUE prints type annotations, so the expected text also fixes the types: "uint32 1" is not
      // the same answer as "1", and "@av []" names the type of an empty array.
      display::GCharPtr printed(g_variant_print(reply.get(), TRUE));
      EXPECT_EQ(printed.get(), c.answer);
    } else {
      // Replies and errors are compared with the same column. A row that expects an error name
      // fails if a reply comes instead, and the other way round.
      EXPECT_EQ(error, c.answer);
    }
  }
  // Only the clicks of real items came through, in order; a middle click is not the icon's click.
  auto first = state.events.try_recv();
  auto second = state.events.try_recv();
  // Both come from the EventGroup row, whose clicks on 4 and 5 are Pause and Resume. Its hover on
  // 5 and its click on separator 3 leave nothing behind, so the queue is empty afterwards.
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(std::holds_alternative<state::event::Pause>(*first));
  EXPECT_TRUE(std::holds_alternative<state::event::Resume>(*second));
  EXPECT_FALSE(state.events.try_recv());
  EXPECT_EQ(events.count("tray-clicked"), 0u);
}

TEST(TrayBus, WithoutATrayHostItSaysSoOnceAndRegistersWhenOneStarts) {
  SKIP_WITHOUT_DESKTOP();
  // The capture starts before the tray is built, since the line about the missing host can be
  // written as soon as building begins to look for one.
  log::CaptureLogs logs;
  // The panel connects to the bus but offers no watcher yet. Being declared before the
  // application, it is also destroyed after it.
  Panel panel;
  auto h = shell_app();
  // Without a folder for the symbolic icons it is offered by its pixels alone.
  ASSERT_TRUE(tray::build(*h.app));
  EXPECT_EQ(tray::by_id(*h.app, "sayo-tray")->icon_name(), "");
  const std::string line = "INFO sayo_desktop_lib::tray: tray: no StatusNotifierWatcher on the session bus";
  ASSERT_TRUE(host::headless::pump_until([&] { return logs.contains(line); }));

  panel.start_watcher();
  ASSERT_TRUE(host::headless::pump_until([&] { return panel.registered.size() == 1; }));
  // A host that restarts gets the icon again; the log says nothing more.
  panel.stop_watcher();
  // The condition is never true, so this just runs the loop for 300 ms. That gives the loss of the
  // name time to reach the tray, and a second log line the chance to appear if one were written.
  host::headless::pump_until([] { return false; }, std::chrono::milliseconds(300));
  panel.start_watcher();
  // The list is not cleared when the watcher stops, so the second registration makes its size 2.
  ASSERT_TRUE(host::headless::pump_until([&] { return panel.registered.size() == 2; }));
  // Counted after the host has gone and come back, so the line from the start must still be the
  // only one.
  EXPECT_EQ(logs.count(line), 1u);
  EXPECT_EQ(panel.registered[0], tray::by_id(*h.app, "sayo-tray")->bus_name());
}

}  // namespace
}  // namespace sayo::test
