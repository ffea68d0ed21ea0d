#include "commands/popover.hpp"

#include "commands/windows.hpp"
#include "log/log.hpp"

namespace sayo::commands {
namespace {

constexpr std::string_view kTarget = "sayo_desktop_lib::commands";

}  // namespace

host::Result show_popover_window(host::App& app) {
  auto done = host::run_on_main_wait([&app]() -> host::Result {
    if (auto existing = app.window(kPopoverLabel)) {
      log::info(kTarget, "popover: reusing existing window");
      // Shown where it is, and not focused: focusing it would take the keyboard away from the
      // application the transcript is meant for.
      return existing->show();
    }
    log::info(kTarget, "popover: creating new window");
    auto use = window_or_build(app, popover_window_config());
    if (!use) return std::unexpected(use.error());
    if (auto monitor = app.primary_monitor()) {
      Point at = popover_position(*monitor);
      log::info(kTarget, "popover: positioning",
                {{"x", at.x}, {"y", at.y}, {"logical_w", logical_width(*monitor)}, {"logical_h", logical_height(*monitor)}});
      (void)use->window->set_position(at.x, at.y);
      (void)use->window->set_size(kPopoverWidth, kPopoverHeight);
    } else {
      log::warn(kTarget, "popover: primary_monitor returned None");
    }
    auto shown = use->window->show();
    if (!shown) return shown;
    log::info(kTarget, "popover: shown");
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return *done;
}

host::Result hide_popover_window(host::App& app) { return hide_window(app, kPopoverLabel); }

}  // namespace sayo::commands
