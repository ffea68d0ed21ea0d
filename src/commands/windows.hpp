// The shell's secondary windows (toast, waveform popover, review): their attributes, where they
// go on the primary monitor, and show_secondary_window, the one way each is shown: the existing
// window as it is, or a new one built hidden, placed and sized; then shown, never focused.
// Positions are logical pixels from the screen's origin: the monitor's physical size over its
// scale factor, plus the monitor's own origin, so a primary monitor that is not at (0, 0) gets
// them too. Any thread; window work is carried to the main thread.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/host.hpp"

namespace sayo::commands {

inline constexpr std::string_view kToastLabel = "toast";
inline constexpr std::string_view kPopoverLabel = "waveform";
inline constexpr std::string_view kReviewLabel = "review";

inline constexpr double kToastWidth = 380;
inline constexpr double kToastHeight = 96;
inline constexpr double kToastMargin = 24;
inline constexpr double kPopoverWidth = 520;
inline constexpr double kPopoverHeight = 64;
inline constexpr double kPopoverBottomGap = 80;
inline constexpr double kReviewWidth = 560;
inline constexpr double kReviewHeight = 360;

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

// The monitor's size in logical pixels.
double logical_width(const host::Monitor& monitor);
double logical_height(const host::Monitor& monitor);

// Top-right corner, 24 px in from the top and the right.
Point toast_position(const host::Monitor& monitor);
// Centred horizontally, its bottom edge 80 px above the bottom of the screen.
Point popover_position(const host::Monitor& monitor);
// Centred.
Point review_position(const host::Monitor& monitor);

// A secondary window: how it is built, and where a new one goes on the primary monitor (it is
// sized to its built size there too).
struct SecondaryWindow {
  host::WindowConfig config;
  Point (*position)(const host::Monitor& monitor) = nullptr;
  // When set, each step is logged under this name: "<name>: creating new window", "<name>:
  // positioning" (x, y, logical_w, logical_h), a warning "<name>: primary_monitor returned None",
  // "<name>: shown" for a new window, and "<name>: reusing existing window".
  std::string_view log_as = {};
};

SecondaryWindow toast_window();
SecondaryWindow popover_window();  // logged as "popover"
SecondaryWindow review_window();

// On the main thread, waiting for it: the window of the label, neither moved nor resized, or a
// new one built hidden, then moved and sized on the primary monitor (failures of both, and a
// missing monitor, leave it where the window system put it); then `before_show`, then the
// window is shown. The error is the build's or the show's. Work on the main thread as one piece,
// so two callers never both create the window.
host::Result show_secondary_window(host::App& app, const SecondaryWindow& window,
                                   const std::function<void()>& before_show = {});

// Hides the window of `label` when it exists.
host::Result hide_window(host::App& app, std::string_view label);

}  // namespace sayo::commands
