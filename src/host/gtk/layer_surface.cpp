// Windows that must not take the keyboard focus when shown, as layer-shell surfaces. sway gives
// the focus to every window it maps, whatever the window asks, so there Sayo's windows are
// native Wayland windows, and those shown beside the user's work are layer surfaces: they take
// the keyboard only when clicked, or never.
#include <gtk-layer-shell/gtk-layer-shell.h>
#include <poll.h>
#include <wayland-client.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "host/gtk/gtk_internal.hpp"

namespace sayo::host::gtk {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kAskLimit = std::chrono::seconds(2);
// On-demand keyboard focus came with version 4.
constexpr std::uint32_t kOnDemandVersion = 4;

struct DisplayDeleter {
  void operator()(wl_display* display) const noexcept { wl_display_disconnect(display); }
};

void on_global(void* data, wl_registry*, std::uint32_t, const char* interface, std::uint32_t version) noexcept {
  if (std::strcmp(interface, "zwlr_layer_shell_v1") == 0) *static_cast<std::uint32_t*>(data) = version;
}
void on_global_remove(void*, wl_registry*, std::uint32_t) noexcept {}
constexpr wl_registry_listener kRegistryListener{on_global, on_global_remove};

void on_done(void* data, wl_callback*, std::uint32_t) noexcept { *static_cast<bool*>(data) = true; }
constexpr wl_callback_listener kDoneListener{on_done};

}  // namespace

bool compositor_offers_layer_shell() {
  std::unique_ptr<wl_display, DisplayDeleter> display(wl_display_connect(nullptr));
  if (!display) return false;
  std::uint32_t version = 0;
  bool done = false;
  wl_registry* registry = wl_display_get_registry(display.get());
  wl_registry_add_listener(registry, &kRegistryListener, &version);
  wl_callback* sync = wl_display_sync(display.get());
  wl_callback_add_listener(sync, &kDoneListener, &done);
  // libwayland's own round trip waits forever on a compositor that does not answer.
  const auto deadline = Clock::now() + kAskLimit;
  while (!done) {
    if (wl_display_flush(display.get()) < 0 && errno != EAGAIN) break;
    if (wl_display_prepare_read(display.get()) != 0) {
      if (wl_display_dispatch_pending(display.get()) < 0) break;
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd fd{wl_display_get_fd(display.get()), POLLIN, 0};
    if (left <= 0 || ::poll(&fd, 1, static_cast<int>(left)) <= 0) {
      wl_display_cancel_read(display.get());
      break;
    }
    if (wl_display_read_events(display.get()) < 0 || wl_display_dispatch_pending(display.get()) < 0) break;
  }
  wl_callback_destroy(sync);
  wl_registry_destroy(registry);
  return done && version >= kOnDemandVersion;
}

namespace {

// sway 1.7 gives the keyboard to any shown layer surface that may take it on demand, as to one
// that takes it exclusively. So such a surface takes none until the user clicks into it, and
// none again once it is hidden.
void on_layer_pressed(GtkGestureMultiPress* gesture, gint, gdouble, gdouble, gpointer) noexcept {
  GtkWidget* window = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
  gtk_layer_set_keyboard_mode(GTK_WINDOW(window), GTK_LAYER_SHELL_KEYBOARD_MODE_ON_DEMAND);
}
void on_layer_unmap(GtkWidget* widget, gpointer) noexcept {
  gtk_layer_set_keyboard_mode(GTK_WINDOW(widget), GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
}

}  // namespace

void make_layer_surface(GtkWindow* window, const WindowConfig& config) {
  gtk_layer_init_for_window(window);
  gtk_layer_set_namespace(window, ("sayo-" + config.label).c_str());
  gtk_layer_set_layer(window, config.always_on_top ? GTK_LAYER_SHELL_LAYER_OVERLAY : GTK_LAYER_SHELL_LAYER_TOP);
  gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
  if (config.accept_focus) {
    // Seen before the web view takes the click. The gesture and the handlers go with the window.
    GtkGesture* press = gtk_gesture_multi_press_new(GTK_WIDGET(window));
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(press), GTK_PHASE_CAPTURE);
    g_signal_connect(press, "pressed", G_CALLBACK(on_layer_pressed), nullptr);
    g_object_set_data_full(G_OBJECT(window), "sayo-layer-press", press, g_object_unref);
    g_signal_connect(window, "unmap", G_CALLBACK(on_layer_unmap), nullptr);
  }
  // A layer surface has no frame to draw; the pages have their own close controls.
  gtk_window_set_decorated(window, FALSE);
}

void place_layer_surface(GtkWindow* window, int x, int y) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  gtk_layer_set_monitor(window, monitor);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_LEFT, TRUE);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_TOP, TRUE);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_RIGHT, FALSE);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_BOTTOM, FALSE);
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_LEFT, x - area.x);
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_TOP, y - area.y);
}

void center_layer_surface(GtkWindow* window) {
  for (auto edge : {GTK_LAYER_SHELL_EDGE_LEFT, GTK_LAYER_SHELL_EDGE_TOP, GTK_LAYER_SHELL_EDGE_RIGHT,
                    GTK_LAYER_SHELL_EDGE_BOTTOM}) {
    gtk_layer_set_anchor(window, edge, FALSE);
  }
}

}  // namespace sayo::host::gtk
