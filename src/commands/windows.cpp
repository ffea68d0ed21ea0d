/*
 * Builds the configs of three secondary windows, works out where each goes on a monitor, and shows
 * or hides them by label. Each spec pairs a config with a position function, which
 * show_secondary_window calls only for a window it has just created, and only when a primary
 * monitor is known. Lookup, creation, placing and showing run as one closure on the main thread
 * while the caller waits for its result.
 */
#include "commands/windows.hpp"

#include "log/log.hpp"

namespace sayo::commands {

// Physical pixels over the scale, which must not be zero: 3840 wide at scale 2 gives 1920.
double logical_width(const host::Monitor& monitor) { return monitor.width / monitor.scale_factor; }
double logical_height(const host::Monitor& monitor) { return monitor.height / monitor.scale_factor; }

namespace {

constexpr std::string_view kTarget = "sayo_desktop_lib::commands";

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
  // Built hidden so that it is not seen at a default place before show_secondary_window has moved
  // it.
  config.visible = false;
  // The typed transcript must land in the user's application, never in these windows.
  config.focus = false;
  config.accept_focus = false;
  config.skip_taskbar = true;
  return config;
}

}  // namespace

// With x = 3840, y = 0, width 3840 and scale 2: 1920 + 1920 - 380 - 24 = 3436 across, 24 down.
Point toast_position(const host::Monitor& monitor) {
  return {origin_x(monitor) + logical_width(monitor) - kToastWidth - kToastMargin, origin_y(monitor) + kToastMargin};
}

// On a 1920 by 1080 logical monitor at the origin: x = (1920 - 520) / 2 = 700, y = 1080 - 64 - 80
// = 936.
Point popover_position(const host::Monitor& monitor) {
  return {origin_x(monitor) + (logical_width(monitor) - kPopoverWidth) * 0.5,
          origin_y(monitor) + logical_height(monitor) - kPopoverHeight - kPopoverBottomGap};
}

Point review_position(const host::Monitor& monitor) {
  return {origin_x(monitor) + (logical_width(monitor) - kReviewWidth) * 0.5,
          origin_y(monitor) + (logical_height(monitor) - kReviewHeight) * 0.5};
}

SecondaryWindow toast_window() { return {floating(kToastLabel, kToastWidth, kToastHeight), toast_position}; }

SecondaryWindow popover_window() {
  return {floating(kPopoverLabel, kPopoverWidth, kPopoverHeight), popover_position, "popover"};
}

// Does not start from floating(): this window has decorations, can be resized and does not stay on
// top, and accept_focus keeps its default so that a click can focus it.
SecondaryWindow review_window() {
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
  return {std::move(config), review_position};
}

host::Result show_secondary_window(host::App& app, const SecondaryWindow& spec,
                                   const std::function<void()>& before_show) {
  const bool logged = !spec.log_as.empty();
  auto say = [&spec](std::string_view what) { return std::string(spec.log_as) + ": " + std::string(what); };
  auto done = host::run_on_main_wait([&]() -> host::Result {
    std::shared_ptr<host::Window> window = app.window(spec.config.label);
    // Noted before creation fills `window`; afterwards a new window and a reused one look alike.
    const bool created = !window;
    if (window) {
      if (logged) log::info(kTarget, say("reusing existing window"));
    } else {
      if (logged) log::info(kTarget, say("creating new window"));
      auto made = app.create_window(spec.config);
      // A failed build leaves here, so before_show does not run.
      if (!made) return std::unexpected(made.error());
      window = std::move(*made);
      if (auto monitor = app.primary_monitor()) {
        Point at = spec.position(*monitor);
        if (logged)
          log::info(kTarget, say("positioning"),
                    {{"x", at.x}, {"y", at.y}, {"logical_w", logical_width(*monitor)}, {"logical_h", logical_height(*monitor)}});
        (void)window->set_position(at.x, at.y);
        (void)window->set_size(spec.config.width, spec.config.height);
      } else if (logged) {
        log::warn(kTarget, say("primary_monitor returned None"));
      }
    }
    if (before_show) before_show();
    // Never focused: whatever the user is typing in keeps the keyboard.
    auto shown = window->show();
    if (shown && created && logged) log::info(kTarget, say("shown"));
    return shown;
  });
  // Two layers of result: the outer error means the closure's result never came back from the main
  // thread, the inner one is the closure's own build or show result.
  if (!done) return std::unexpected(done.error());
  return *done;
}

// A label without a window counts as success, so callers need not know whether it was ever
// created.
host::Result hide_window(host::App& app, std::string_view label) {
  auto window = app.window(label);
  if (!window) return {};
  return window->hide();
}

}  // namespace sayo::commands
