// The tray icon on the session bus: an org.kde.StatusNotifierItem object with a
// com.canonical.dbusmenu menu, under a well-known name of its own, registered with the
// StatusNotifierWatcher whenever one is on the bus. Created and destroyed on the main thread,
// where its method calls arrive; changed() may be called from any thread.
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
  Exporter(host::App& app, TrayIcon& icon, std::function<void()> settled = {});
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

inline constexpr std::string_view kItemPath = "/StatusNotifierItem";
inline constexpr std::string_view kMenuPath = "/MenuBar";
inline constexpr std::string_view kWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr std::string_view kWatcherPath = "/StatusNotifierWatcher";

}  // namespace sayo::tray
