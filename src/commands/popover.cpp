#include "commands/popover.hpp"

#include "commands/windows.hpp"

namespace sayo::commands {

host::Result show_popover_window(host::App& app) {
  // A reused popover is not focused either: focusing it would take the keyboard away from the
  // application the transcript is meant for.
  return show_secondary_window(app, popover_window());
}

host::Result hide_popover_window(host::App& app) { return hide_window(app, kPopoverLabel); }

}  // namespace sayo::commands
