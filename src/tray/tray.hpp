// The tray icon, module `tray` (log target sayo_desktop_lib::tray): a status icon with a small
// menu, shown by the desktop's tray host as a StatusNotifierItem with a com.canonical.dbusmenu
// menu on the session bus.
//
//   TrayIcon        the icon as the application sees it: id, image, tooltip, menu, handlers;
//                   held in the application's managed state and found again by id
//   decode_png      the embedded images to RGBA; mark_png, the four tray images; their
//                   symbolic SVG twins, offered by name
//   build           the application's tray (id "sayo-tray"), with handle_tray_menu and
//                   handle_tray_click as its handlers (tray/sayo_tray.cpp)
//
// Inside: tray/exporter.hpp puts the icon on the session bus as two objects, each answered from
// a table of methods and properties (tray/bus_object.hpp): tray/status_item.hpp, the
// StatusNotifierItem, and tray/dbusmenu.hpp, its menu.
//
// Threads: build, the D-Bus exporter and both handlers run on the main thread (the exporter's
// method calls arrive there). TrayIcon's setters and getters may be called from any thread; a
// change is sent to the tray host at once. A desktop without a tray host (no
// StatusNotifierWatcher on the bus, or no session bus) leaves the icon unshown, says so once in
// the log, and registers the icon when a host appears later.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.hpp"

namespace sayo::tray {

inline constexpr std::string_view kLogTarget = "sayo_desktop_lib::tray";
inline constexpr std::string_view kTrayId = "sayo-tray";
inline constexpr std::string_view kTrayClicked = "tray-clicked";

// An image as straight (not premultiplied) RGBA rows, top to bottom.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  bool operator==(const Image&) const = default;
};

std::expected<Image, std::string> decode_png(std::span<const std::uint8_t> bytes);

// The four tray images (32 x 32 RGBA PNG, built into the executable): the bar mark alone, or
// with a red dot, a black ring or a red square in the top-right corner.
enum class Mark { plain, recording, busy, error };
std::span<const std::uint8_t> mark_png(Mark mark);

// The same marks as symbolic icons, which a tray host finds by name in a folder of ours and
// draws in its panel's own colours (the black images vanish on a dark panel):
// "sayo-tray-<plain|recording|busy|error>-symbolic".
std::string symbolic_name(Mark mark);
std::string_view symbolic_svg(Mark mark);
// Writes the four symbolic icons into `dir`, made when missing; a file already right is left as
// it is. The error names the file.
std::expected<void, std::string> write_symbolic_icons(const std::filesystem::path& dir);

// One menu entry; a separator has no id.
struct MenuItem {
  std::string id;
  std::string label;
  bool separator = false;
  static MenuItem item(std::string id, std::string label) { return {std::move(id), std::move(label), false}; }
  static MenuItem separator_item() { return {{}, {}, true}; }
};

// A pointer event on the icon. The tray host reports only activations: Activate is a left
// click (released), SecondaryActivate a middle click, ContextMenu a right click.
struct TrayClick {
  enum class Kind { click, double_click, enter, move, leave } kind = Kind::click;
  enum class Button { left, right, middle } button = Button::left;
  enum class ButtonState { up, down } state = ButtonState::up;
};

class Exporter;

class TrayIcon {
 public:
  using MenuHandler = std::function<void(host::App&, std::string_view item_id)>;
  using ClickHandler = std::function<void(host::App&, const TrayClick&)>;

  TrayIcon(std::string id, Image image, std::vector<MenuItem> menu, MenuHandler on_menu, ClickHandler on_click);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  const std::string& id() const { return id_; }
  const std::vector<MenuItem>& menu() const { return menu_; }

  // The image as pixels, and by name when `name` is given and a theme path is set: a host that
  // finds the name uses it, any other the pixels.
  void set_icon(Image image, std::string name = {});
  void set_tooltip(std::optional<std::string> tooltip);
  Image icon() const;
  std::string icon_name() const;
  std::optional<std::string> tooltip() const;
  // The folder where the host looks the icon name up; set before the icon is exported.
  void set_theme_path(std::string path);
  std::string theme_path() const;

  // The handlers, as the exporter calls them (main thread).
  void menu_event(host::App& app, std::string_view item_id) const;
  void click_event(host::App& app, const TrayClick& click) const;

  // Shows the icon through the tray host of the session bus (main thread). Never fails: a
  // missing bus or host is logged once, and the icon appears when a host does. `settled` is
  // called once when the first attempt is over, whatever its outcome (main thread).
  // `bus_address` names another bus (empty: the session bus).
  void export_on_session_bus(host::App& app, std::function<void()> settled = {}, std::string bus_address = {});
  // The unique bus name the item is exported under, once exported; empty otherwise.
  std::string bus_name() const;

 private:
  const std::string id_;
  const std::vector<MenuItem> menu_;
  const MenuHandler on_menu_;
  const ClickHandler on_click_;
  mutable std::mutex mutex_;
  Image image_;
  std::string icon_name_;
  std::string theme_path_;
  std::optional<std::string> tooltip_;
  std::shared_ptr<Exporter> exporter_;  // made and released on the main thread
};

// The application's tray icons, by id (managed state). add() replaces an icon of the same id.
void add(host::App& app, std::shared_ptr<TrayIcon> icon);
std::shared_ptr<TrayIcon> by_id(host::App& app, std::string_view id);

// The application's tray menu, top to bottom: Dashboard, Settings, a separator, Pause, Resume,
// a separator, Quit.
std::vector<MenuItem> sayo_menu();

// tray::build: the icon "sayo-tray" with the plain mark and no tooltip, the menu and its
// handlers, registered with the application and shown on the session bus. With `icon_dir`, the
// symbolic icons are written there and offered by name (a folder that cannot be written leaves
// the pixels only, with a warning). Fails only when the embedded image cannot be decoded. Main
// thread.
// `settled` as for TrayIcon::export_on_session_bus.
// `bus_address` as for TrayIcon::export_on_session_bus.
host::Result build(host::App& app, const std::optional<std::filesystem::path>& icon_dir = std::nullopt,
                   std::function<void()> settled = {}, std::string bus_address = {});

// The menu's items: quit exits with status 0; pause and resume go to the state machine (through
// the rt::Sender<state::StateEvent> set-up puts in the managed state); settings shows and focuses
// the main window; dashboard opens the service's dashboard. Other ids do nothing.
void handle_tray_menu(host::App& app, std::string_view item_id);

// A left click (button released) shows, unminimises and focuses the main window and emits
// "tray-clicked"; every other pointer event is ignored.
void handle_tray_click(host::App& app, const TrayClick& click);

}  // namespace sayo::tray
