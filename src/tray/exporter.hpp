// The tray icon on the session bus: connects without holding up the main loop, exports the
// icon's two objects (tray/status_item.hpp, the org.kde.StatusNotifierItem at
// /StatusNotifierItem, and tray/dbusmenu.hpp, its com.canonical.dbusmenu menu at /MenuBar),
// owns a well-known name of its own and registers it with the StatusNotifierWatcher whenever
// one is on the bus. Created and destroyed on the main thread, where the objects' method calls
// arrive; changed() may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace sayo::host {
class App;
}

namespace sayo::tray {

class TrayIcon;

class Exporter {
 public:
  // Starts at once: connects, exports, owns the name and watches for a tray host. `settled`, when
  // given, is called once on the main thread when the first attempt is over: the icon registered
  // with the tray host, refused, or found no host or no bus.
  // On the bus at `bus_address` (empty: the session bus).
  Exporter(host::App& app, TrayIcon& icon, std::function<void()> settled = {}, std::string bus_address = {});
  ~Exporter();
  Exporter(const Exporter&) = delete;
  Exporter& operator=(const Exporter&) = delete;

  enum class Change { icon, tooltip };
  // Tells the tray host that the image or the tooltip changed.
  void changed(Change change) const;
  // The well-known name of the item; empty without a session bus.
  std::string bus_name() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

inline constexpr std::string_view kWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr std::string_view kWatcherPath = "/StatusNotifierWatcher";

}  // namespace sayo::tray
