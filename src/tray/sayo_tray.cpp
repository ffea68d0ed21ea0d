// The application's own tray: its menu, its handlers and tray::build.
#include <string>

#include "build_config.hpp"
#include "log/log.hpp"
#include "runtime/channel.hpp"
#include "state/events.hpp"
#include "tray/tray.hpp"

namespace sayo::tray {
namespace {

std::string dashboard_url() {
  // The fixed web origin, never the configured api_base_url.
  std::string origin = build::kWebOrigin;
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin + "/dashboard";
}

void send(host::App& app, state::StateEvent event) {
  if (auto machine = app.state<rt::Sender<state::StateEvent>>()) (void)machine->send(std::move(event));
}

}  // namespace

std::vector<MenuItem> sayo_menu() {
  return {
      MenuItem::item("dashboard", "Dashboard"), MenuItem::item("settings", "Settings"), MenuItem::separator_item(),
      MenuItem::item("pause", "Pause"),         MenuItem::item("resume", "Resume"),     MenuItem::separator_item(),
      MenuItem::item("quit", "Quit"),
  };
}

host::Result build(host::App& app, const std::optional<std::filesystem::path>& icon_dir,
                   std::function<void()> settled, std::string bus_address) {
  auto image = decode_png(mark_png(Mark::plain));
  if (!image) return std::unexpected(image.error());
  auto icon = std::make_shared<TrayIcon>(std::string(kTrayId), std::move(*image), sayo_menu(), handle_tray_menu,
                                         handle_tray_click);
  if (icon_dir) {
    if (auto written = write_symbolic_icons(*icon_dir); written) {
      icon->set_theme_path(icon_dir->string());
      icon->set_icon(icon->icon(), symbolic_name(Mark::plain));
    } else {
      log::warn(kLogTarget, "tray: symbolic icons not written; the icon is shown by its pixels",
                {{"err", written.error()}});
    }
  }
  add(app, icon);
  icon->export_on_session_bus(app, std::move(settled), std::move(bus_address));
  return {};
}

void handle_tray_menu(host::App& app, std::string_view item_id) {
  if (item_id == "quit") {
    app.exit(0);
  } else if (item_id == "pause") {
    send(app, state::event::Pause{});
  } else if (item_id == "resume") {
    send(app, state::event::Resume{});
  } else if (item_id == "settings") {
    if (auto main = app.window("main")) {
      (void)main->show();
      (void)main->set_focus();
    }
  } else if (item_id == "dashboard") {
    app.open_url(dashboard_url());
  }
}

void handle_tray_click(host::App& app, const TrayClick& click) {
  if (click.kind != TrayClick::Kind::click || click.button != TrayClick::Button::left ||
      click.state != TrayClick::ButtonState::up)
    return;
  if (auto main = app.window("main")) {
    (void)main->show();
    (void)main->unminimize();
    (void)main->set_focus();
  }
  (void)app.emit(kTrayClicked, nullptr);
}

}  // namespace sayo::tray
