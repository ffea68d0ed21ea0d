// X11 connections for the hotkey and the keystroke injector. Xlib's default error handler ends
// the process on any protocol error; displays opened here have their errors recorded instead,
// through one process-wide handler that passes errors of other displays (GTK's) on to the
// handler installed before it. Each Display is used by one thread at a time.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include <X11/Xlib.h>

namespace sayo::display::x11 {

struct DisplayDeleter {
  void operator()(Display* display) const noexcept;
};
using DisplayPtr = std::unique_ptr<Display, DisplayDeleter>;

struct ModifierMapDeleter {
  void operator()(XModifierKeymap* map) const noexcept { XFreeModifiermap(map); }
};
using ModifierMapPtr = std::unique_ptr<XModifierKeymap, ModifierMapDeleter>;

// Opens `name` (null: $DISPLAY). The error names the display that could not be opened.
std::expected<DisplayPtr, std::string> open_display(const char* name = nullptr);

// Waits until the server has handled every request sent so far and answers the first error
// code it reported since the previous call (0: none), forgetting it.
int sync_errors(Display* display);

// The error database's text for a code: "BadAccess (attempt to access private resource denied)".
std::string error_text(Display* display, int code);

}  // namespace sayo::display::x11
