// The shell's secondary windows (toast, waveform popover, review): their attributes, where they
// go on the primary monitor, and "use the window of this label, or make it". Positions are
// logical pixels from the screen's origin: the monitor's physical size over its scale factor,
// plus the monitor's own origin, so a primary monitor that is not at (0, 0) gets them too.
// Any thread; window work is carried to the main thread.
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

host::WindowConfig toast_window_config();
host::WindowConfig popover_window_config();
host::WindowConfig review_window_config();

struct WindowUse {
  std::shared_ptr<host::Window> window;
  bool created = false;
};

// The window of `config.label`, or a new one built from `config` (hidden) when there is none.
// Call it on the main thread (inside run_on_main_wait) together with what follows, so two
// callers never both create the window.
std::expected<WindowUse, std::string> window_or_build(host::App& app, const host::WindowConfig& config);

// Hides the window of `label` when it exists.
host::Result hide_window(host::App& app, std::string_view label);

}  // namespace sayo::commands
