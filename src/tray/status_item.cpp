/*
 * Describes the tray icon to GDBus and answers for it from two tables, one of methods and one of
 * property getters. StatusItem::interface() joins these with the parsed introspection XML, so a
 * name has to agree between the XML and its table. Getters build a fresh GVariant at each read
 * from the TrayIcon, whose own lock guards the data, or from a constant. Activations go the other
 * way: the D-Bus call is answered, then turned into a TrayClick for the icon's click handler.
 */
#include "tray/status_item.hpp"

#include <string>
#include <vector>

#include "tray/dbusmenu.hpp"
#include "tray/tray.hpp"

namespace sayo::tray {
namespace {

// The type strings are a contract with the getters in kProperties: each getter has to build a
// variant of exactly the type declared here, such as a(iiay) for IconPixmap. A property or method
// added here needs a row in its table as well.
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
</node>)XML";

GDBusInterfaceInfo* info() {
  // Parsed once; the text is ours and known to be valid.
  static display::GDBusNodeInfoPtr node(g_dbus_node_info_new_for_xml(kIntrospection, nullptr));
  // The interface description belongs to the static node, so the returned pointer stays valid
  // until the program exits and callers must not free it.
  return node->interfaces[0];
}

// a(iiay): the image as ARGB32 in network byte order.
GVariant* pixmaps(const Image& image) {
  // The result is an array of images holding one entry or none. An image with a zero side, or with
  // a byte count other than width * height * 4, gives an empty array, so a host is not handed
  // dimensions that disagree with the data.
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  if (image.width > 0 && image.height > 0 &&
      image.rgba.size() == static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4) {
    // Alpha moves from last to first in each pixel: the RGBA bytes 10, 20, 30, 255 become 255, 10,
    // 20, 30. Written byte by byte, the order is the same on little-endian and big-endian
    // machines.
    std::vector<std::uint8_t> argb(image.rgba.size());
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
      argb[i] = image.rgba[i + 3];
      argb[i + 1] = image.rgba[i];
      argb[i + 2] = image.rgba[i + 1];
      argb[i + 3] = image.rgba[i + 2];
    }
    // GLib copies the bytes here, so argb may go out of scope. The new variant has a floating
    // reference, which the builder takes over through the @ay in the format below.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", image.width, image.height, bytes);
  }
  return g_variant_builder_end(&builder);
}

// With no children to infer it from, the element type has to be given; the result is an empty
// a(iiay).
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }
GVariant* empty_text() { return g_variant_new_string(""); }

// Activations answer at once, then reach the icon's handler: it may end the application.
template <TrayClick::Button button>
void activated(StatusItem& item, GVariant*, GDBusMethodInvocation* invocation) {
  // A null value sends an empty reply. The call also takes over the invocation, so it must not be
  // used after this line.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  item.icon.click_event(item.app, TrayClick{TrayClick::Kind::click, button, TrayClick::ButtonState::up});
}

// A left click is Activate, a middle click SecondaryActivate; the tray host opens the menu on a
// right click (ContextMenu) itself.
const bus::Method<StatusItem> kMethods[] = {
    {"Activate", activated<TrayClick::Button::left>},
    {"SecondaryActivate", activated<TrayClick::Button::middle>},
    {"ContextMenu", activated<TrayClick::Button::right>},
    {"Scroll", [](StatusItem&, GVariant*, GDBusMethodInvocation* invocation) {
       // Scrolling has no effect, but the caller still gets its empty reply instead of waiting for
       // a time-out.
       g_dbus_method_invocation_return_value(invocation, nullptr);
     }},
};

const bus::Property<StatusItem> kProperties[] = {
    {"Category", [](const StatusItem&) { return g_variant_new_string("ApplicationStatus"); }},
    {"Id", [](const StatusItem& item) { return g_variant_new_string(item.icon.id().c_str()); }},
    {"Title", [](const StatusItem&) { return empty_text(); }},
    {"Status", [](const StatusItem&) { return g_variant_new_string("Active"); }},
    {"WindowId", [](const StatusItem&) { return g_variant_new_int32(0); }},
    // By name from our own folder first, so the host draws it in its panel's colours; the
    // pixels for a host that cannot find the name.
    {"IconThemePath", [](const StatusItem& item) { return g_variant_new_string(item.icon.theme_path().c_str()); }},
    {"IconName", [](const StatusItem& item) { return g_variant_new_string(item.icon.icon_name().c_str()); }},
    {"IconPixmap", [](const StatusItem& item) { return pixmaps(item.icon.icon()); }},
    {"OverlayIconName", [](const StatusItem&) { return empty_text(); }},
    {"OverlayIconPixmap", [](const StatusItem&) { return no_pixmaps(); }},
    {"AttentionIconName", [](const StatusItem&) { return empty_text(); }},
    {"AttentionIconPixmap", [](const StatusItem&) { return no_pixmaps(); }},
    {"AttentionMovieName", [](const StatusItem&) { return empty_text(); }},
    {"ToolTip",
     [](const StatusItem& item) {
       // Held in a local because tooltip() returns a copy: the pointer from c_str() has to live
       // until g_variant_new has copied the text.
       auto tip = item.icon.tooltip();
       // The @ takes a ready-made variant for the pixmap list. The tooltip text goes in the third
       // field, the title, and an unset tooltip is sent as an empty string.
       return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), tip ? tip->c_str() : "", "");
     }},
    {"ItemIsMenu", [](const StatusItem&) { return g_variant_new_boolean(FALSE); }},
    {"Menu", [](const StatusItem&) { return g_variant_new_object_path(std::string(kMenuPath).c_str()); }},
};

}  // namespace

// Built on first use and shared by all items. The item itself is passed to each handler and
// getter, so the tables hold no state of any one icon.
const bus::Interface<StatusItem>& StatusItem::interface() {
  static const bus::Interface<StatusItem> iface{info, kMethods, kProperties};
  return iface;
}

}  // namespace sayo::tray
