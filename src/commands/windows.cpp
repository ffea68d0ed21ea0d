#include "commands/windows.hpp"

namespace sayo::commands {

double logical_width(const host::Monitor& monitor) { return monitor.width / monitor.scale_factor; }
double logical_height(const host::Monitor& monitor) { return monitor.height / monitor.scale_factor; }

namespace {

double origin_x(const host::Monitor& monitor) { return monitor.x / monitor.scale_factor; }
double origin_y(const host::Monitor& monitor) { return monitor.y / monitor.scale_factor; }

host::WindowConfig floating(std::string_view label, double width, double height) {
  host::WindowConfig config;
  config.label = std::string(label);
  config.url = "index.html";
  config.width = width;
  config.height = height;
  config.resizable = false;
  config.decorations = false;
  config.always_on_top = true;
  config.visible = false;
  // The typed transcript must land in the user's application, never in these windows.
  config.focus = false;
  config.accept_focus = false;
  config.skip_taskbar = true;
  return config;
}

}  // namespace

Point toast_position(const host::Monitor& monitor) {
  return {origin_x(monitor) + logical_width(monitor) - kToastWidth - kToastMargin, origin_y(monitor) + kToastMargin};
}

Point popover_position(const host::Monitor& monitor) {
  return {origin_x(monitor) + (logical_width(monitor) - kPopoverWidth) * 0.5,
          origin_y(monitor) + logical_height(monitor) - kPopoverHeight - kPopoverBottomGap};
}

Point review_position(const host::Monitor& monitor) {
  return {origin_x(monitor) + (logical_width(monitor) - kReviewWidth) * 0.5,
          origin_y(monitor) + (logical_height(monitor) - kReviewHeight) * 0.5};
}

host::WindowConfig toast_window_config() { return floating(kToastLabel, kToastWidth, kToastHeight); }

host::WindowConfig popover_window_config() { return floating(kPopoverLabel, kPopoverWidth, kPopoverHeight); }

host::WindowConfig review_window_config() {
  host::WindowConfig config;
  config.label = std::string(kReviewLabel);
  config.url = "index.html";
  config.title = "Sayo \u2014 review transcript";
  config.width = kReviewWidth;
  config.height = kReviewHeight;
  config.min_size = std::array<double, 2>{420, 240};
  config.resizable = true;
  config.decorations = true;
  config.always_on_top = false;
  config.visible = false;
  config.focus = false;  // shown without taking the focus; the user may click into it
  return config;
}

std::expected<WindowUse, std::string> window_or_build(host::App& app, const host::WindowConfig& config) {
  if (auto existing = app.window(config.label)) return WindowUse{std::move(existing), false};
  auto made = app.create_window(config);
  if (!made) return std::unexpected(made.error());
  return WindowUse{std::move(*made), true};
}

host::Result hide_window(host::App& app, std::string_view label) {
  auto window = app.window(label);
  if (!window) return {};
  return window->hide();
}

}  // namespace sayo::commands
