/*
 * Builds the fixed application configuration: identity, main window, deep-link schemes, icons and
 * the commands the pages may call. inner() puts it together from constants, the three builders
 * above it and the asset table, its one input. capability() flattens the per-plugin lists of
 * granted() into full command names, and window_icon() draws its pixels in code instead of loading
 * a file. The only state kept between calls is the table in granted().
 */
#include "app_config/app_config.hpp"

#include <algorithm>
#include <cmath>

#include "lib/version.hpp"

namespace sayo::app_config {
namespace {

// The views point at string literals, which live as long as the program, so nothing here owns
// text.
struct Group {
  std::string_view plugin;
  std::vector<std::string_view> commands;
};

// The resolved permission set: the framework core's default set with the window and web-view
// additions, the default sets of the opener, dialog, notification, deep-link and autostart
// plugins, and the clipboard's read and write. No global-shortcut command is granted.
const std::vector<Group>& granted() {
  // Built on the first call and then shared; initialisation of a local static is thread-safe, and
  // the returned reference stays valid.
  static const std::vector<Group> groups = {
      {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
               "framework_version"}},
      {"autostart", {"disable", "enable", "is_enabled"}},
      {"clipboard-manager", {"read_text", "write_text"}},
      {"deep-link", {"get_current"}},
      {"dialog", {"message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                "set_text", "text"}},
      {"notification", {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
                        "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
                        "register_action_types", "register_listener", "remove_active", "request_permission",
                        "show"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                "resolve_directory"}},
      {"resources", {"close"}},
      {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
                "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"create_webview_window", "get_all_webviews", "internal_toggle_devtools", "webview_position",
                   "webview_size"}},
      {"window", {"available_monitors", "close", "current_monitor", "cursor_position", "get_all_windows", "hide",
                  "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
                  "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                  "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                  "outer_position", "outer_size", "primary_monitor", "scale_factor", "set_focus", "show",
                  "start_dragging", "theme", "title"}},
  };
  return groups;
}

}  // namespace

host::WindowConfig main_window() {
  host::WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.title = "Sayo";
  w.width = 640;
  w.height = 720;
  w.center = true;
  w.resizable = false;
  // Created hidden, so nothing appears on screen until other code shows the window.
  w.visible = false;
  w.background = std::array<std::uint8_t, 4>{0x0E, 0x0E, 0x0F, 0xFF};
  return w;
}

host::Capability capability() {
  host::Capability c;
  // All four labels share the one command set below, so a command added to granted() is open to
  // each of these windows.
  for (auto label : kWindowLabels) c.windows.emplace(label);
  for (const auto& group : granted()) {
    for (auto command : group.commands) {
      // The plugin prefix keeps equal command names apart: is_enabled becomes
      // "plugin:menu|is_enabled" and "plugin:window|is_enabled", two separate grants.
      c.commands.insert("plugin:" + std::string(group.plugin) + "|" + std::string(command));
    }
  }
  // The last entry has no wildcard and comes from the shared constant, so the scope follows if
  // that address changes.
  c.opener_scope = {"mailto:*", "tel:*", "http://*", "https://*", std::string(kAccessibilitySettingsUrl)};
  return c;
}

host::Icon window_icon() {
  constexpr int size = 32;
  host::Icon icon{size, size, std::vector<std::uint8_t>(size * size * 4, 0)};
  // Overwrites the pixel without blending, so the tile has to be drawn before the bars. Nothing
  // checks the range: x and y must lie in 0 to 31. Pixel (9, 23) starts at byte (23 * 32 + 9) * 4
  // = 2980.
  auto put = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    auto* p = &icon.rgba[(y * size + x) * 4];
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = a;
  };
  // Tile: #E6E8E9 with a 6 px corner radius.
  constexpr double radius = 6;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      // The pixel's centre is clamped to the square from 6 to 26, so d is its distance from that
      // square, and only the corners get a rounded outline.
      double cx = std::clamp<double>(x + 0.5, radius, size - radius);
      double cy = std::clamp<double>(y + 0.5, radius, size - radius);
      double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      // Fades the edge over one pixel. Corner pixel (0, 0) has d of about 7.78 and gets 0; (1, 1)
      // has about 6.36 and gets alpha 35; (0, 16), on a straight side, has 5.5 and stays fully
      // opaque.
      double coverage = std::clamp(radius - d + 0.5, 0.0, 1.0);
      put(x, y, 0xE6, 0xE8, 0xE9, static_cast<std::uint8_t>(std::lround(coverage * 255)));
    }
  }
  // The bar mark: five ink bars of different heights, centred above a thin name rule.
  constexpr int heights[] = {6, 12, 16, 10, 6};
  for (int i = 0; i < 5; ++i) {
    // Bars are 2 px wide with 2 px gaps, starting at columns 7, 11, 15, 19 and 23. They fill
    // columns 7 to 24, which centres them in 32.
    int x0 = 7 + i * 4;
    // The bars share a baseline and end at row 18; the tallest, 16 px, starts at row 3.
    for (int y = 19 - heights[i]; y < 19; ++y) {
      for (int x = x0; x < x0 + 2; ++x) put(x, y, 0, 0, 0, 255);
    }
  }
  // One pixel high, over columns 9 to 22, so it is centred like the bars.
  for (int x = 9; x < 23; ++x) put(x, 23, 0x4A, 0x4F, 0x54, 255);
  return icon;
}

AppContext inner(const host::AssetTable& assets) {
  AppContext ctx;
  ctx.host.product_name = std::string(kProductName);
  ctx.host.identifier = std::string(kIdentifier);
  ctx.host.version = std::string(kVersion);
  // Only the main window is configured here, although the capability covers three more labels.
  ctx.host.windows = {main_window()};
  ctx.host.capability = capability();
  ctx.host.deep_link_schemes = {"sayo"};
  ctx.host.assets = assets;
  ctx.host.window_icon = window_icon();
  // The initialisers go by position and all four members are strings, so a swapped pair would
  // still compile.
  ctx.package = PackageInfo{"Sayo", std::string(kVersion), "Sayo — privacy-first voice-to-text desktop client",
                            std::string(kPackageName)};
  ctx.deep_link.desktop_schemes = {"sayo"};
  // The order is host, path prefixes, schemes. The scheme is also set for the host and the desktop
  // above, so change all three together.
  ctx.deep_link.mobile = {DeepLinkConfig::Mobile{"auth", {"/callback"}, {"sayo"}}};
  ctx.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                      "icons/icon.ico"};
  return ctx;
}

}  // namespace sayo::app_config
