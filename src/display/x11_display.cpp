/*
 * Opens X connections and keeps the first protocol error of each in a map, where one process-wide
 * handler writes it and sync_errors() collects it. Being in the map is what marks a display as
 * ours.
 */
#include "display/x11_display.hpp"

#include <mutex>
#include <unordered_map>
#include <utility>

#include "lib/env.hpp"

namespace sayo::display::x11 {
namespace {

std::mutex g_mutex;
std::unordered_map<Display*, int> g_first_error;  // our displays and their first unread error
XErrorHandler g_previous = nullptr;

int on_error(Display* display, XErrorEvent* event) noexcept {
  {
    // The lock ends with this block, so the earlier handler runs without it.
    std::lock_guard lock(g_mutex);
    if (auto it = g_first_error.find(display); it != g_first_error.end()) {
      if (it->second == 0) it->second = event->error_code;
      return 0;
    }
  }
  return g_previous ? g_previous(display, event) : 0;
}

void install_handler() {
  static std::once_flag once;
  // A second installation would get on_error back as the previous handler, and a foreign display's
  // error would then recurse without end.
  std::call_once(once, [] {
    XErrorHandler previous = XSetErrorHandler(on_error);
    std::lock_guard lock(g_mutex);
    g_previous = previous;
  });
}

}  // namespace

void DisplayDeleter::operator()(Display* display) const noexcept {
  XCloseDisplay(display);  // errors of its final round trip are still recorded
  std::lock_guard lock(g_mutex);
  g_first_error.erase(display);
}

std::expected<DisplayPtr, std::string> open_display(const char* name) {
  install_handler();
  Display* display = XOpenDisplay(name);
  if (!display) return std::unexpected("cannot open display \"" + (name ? std::string(name) : env::raw("DISPLAY").value_or("")) + "\"");
  std::lock_guard lock(g_mutex);
  g_first_error[display] = 0;
  return DisplayPtr(display);
}

int sync_errors(Display* display) {
  // XSync must come before the lock: it can run on_error on this thread, which takes the same
  // mutex and would deadlock.
  XSync(display, False);
  std::lock_guard lock(g_mutex);
  auto it = g_first_error.find(display);
  if (it == g_first_error.end()) return 0;
  return std::exchange(it->second, 0);
}

std::string error_text(Display* display, int code) {
  char text[256] = {};
  XGetErrorText(display, code, text, sizeof text);
  return text;
}

}  // namespace sayo::display::x11
