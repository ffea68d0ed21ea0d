#include "tray/exporter.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>

#include "display/glib_ptr.hpp"
#include "log/log.hpp"
#include "tray/bus_object.hpp"
#include "tray/dbusmenu.hpp"
#include "tray/status_item.hpp"
#include "tray/tray.hpp"

namespace sayo::tray {
namespace {

std::atomic<unsigned> g_next_item{1};

}  // namespace

struct Exporter::Core {
  std::string name;
  // The two objects on the bus; they live as long as the core, their registrations hold them
  // weakly.
  std::shared_ptr<StatusItem> item;
  std::shared_ptr<DbusMenu> menu;
  // Set once on the main thread when the bus connection is made; changed() reads them from any
  // thread under this lock.
  mutable std::mutex connection_mutex;
  display::GObjectPtr<GDBusConnection> connection;
  display::GDBusRegistration item_registration;
  // The rest is the main thread's alone.
  display::GDBusRegistration menu_registration;
  display::GObjectPtr<GCancellable> cancel{g_cancellable_new()};
  display::GBusNameOwnerId owner;
  display::GBusNameWatchId watcher;
  bool name_owned = false;
  bool host_present = false;
  bool told_no_host = false;
  std::function<void()> settled;

  void settle() noexcept {
    auto done = std::exchange(settled, nullptr);
    try {
      if (done) done();
    } catch (const std::exception& e) {
      log::error(kLogTarget, "tray: start-up callback failed", {{"err", e.what()}});
    }
  }

  void tell_no_host(std::string_view why, std::string_view err = {}) {
    settle();
    if (told_no_host) return;
    told_no_host = true;
    if (err.empty()) log::info(kLogTarget, why);
    else log::info(kLogTarget, why, {{"err", std::string(err)}});
  }

  void export_on(display::GObjectPtr<GDBusConnection> bus, const std::shared_ptr<Core>& self);
  void register_with_host(const std::shared_ptr<Core>& self);
};

namespace {

using Core = Exporter::Core;

void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) noexcept {
  auto core = bus::lock_weak<Core>(data);
  if (!core) return;
  core->name_owned = true;
  core->register_with_host(core);
}

void on_name_lost(GDBusConnection*, const gchar* name, gpointer data) noexcept {
  auto core = bus::lock_weak<Core>(data);
  if (!core) return;
  core->name_owned = false;
  log::warn(kLogTarget, "tray: bus name lost", {{"name", name ? name : ""}});
  core->settle();
}

void on_host_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) noexcept {
  auto core = bus::lock_weak<Core>(data);
  if (!core) return;
  core->host_present = true;
  core->register_with_host(core);
}

void on_host_vanished(GDBusConnection*, const gchar*, gpointer data) noexcept {
  auto core = bus::lock_weak<Core>(data);
  if (!core) return;
  core->host_present = false;
  core->tell_no_host("tray: no StatusNotifierWatcher on the session bus; the icon shows when a tray host starts");
}

void on_registered(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  auto weak = bus::take_weak<Core>(data);
  display::GErrorOut error;
  display::GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  if (!reply && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  auto core = weak->lock();
  if (!core) return;
  if (!reply) log::warn(kLogTarget, "tray: the tray host refused the icon", {{"err", error.message()}});
  core->settle();
}

// The bus, connected without holding up the main loop (the session's, or one named by its
// address); the item goes on the bus here.
template <GDBusConnection* (*finish)(GAsyncResult*, GError**)>
void on_bus(GObject*, GAsyncResult* result, gpointer data) noexcept {
  auto weak = bus::take_weak<Core>(data);
  display::GErrorOut error;
  display::GObjectPtr<GDBusConnection> connection(finish(result, error.out()));
  auto core = weak->lock();
  if (!core) return;
  if (!connection) {
    core->tell_no_host("tray: no session bus; the icon is not shown", error.message());
    return;
  }
  core->export_on(std::move(connection), core);
}

}  // namespace

void Exporter::Core::register_with_host(const std::shared_ptr<Core>& self) {
  if (!name_owned || !host_present) return;
  g_dbus_connection_call(connection.get(), std::string(kWatcherName).c_str(), std::string(kWatcherPath).c_str(),
                         std::string(kWatcherName).c_str(), "RegisterStatusNotifierItem",
                         g_variant_new("(s)", name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancel.get(),
                         on_registered, bus::weak_data(self));
}

void Exporter::Core::export_on(display::GObjectPtr<GDBusConnection> bus, const std::shared_ptr<Core>& self) {
  auto item_exported = bus::export_object(bus.get(), std::string(kItemPath).c_str(), StatusItem::interface(), item);
  auto menu_exported = bus::export_object(bus.get(), std::string(kMenuPath).c_str(), DbusMenu::interface(), menu);
  if (menu_exported) menu_registration = std::move(*menu_exported);
  {
    std::lock_guard lock(connection_mutex);
    connection = std::move(bus);
    if (item_exported) item_registration = std::move(*item_exported);
  }
  if (!item_exported || !menu_exported) {
    // Another icon of this process holds the paths: this one stays off the bus.
    log::warn(kLogTarget, "tray: cannot export the icon",
              {{"err", !item_exported ? item_exported.error() : menu_exported.error()}});
    settle();
    return;
  }
  owner = display::GBusNameOwnerId(g_bus_own_name_on_connection(connection.get(), name.c_str(),
                                                                G_BUS_NAME_OWNER_FLAGS_NONE, on_name_acquired,
                                                                on_name_lost, bus::weak_data(self), bus::free_weak<Core>));
  watcher = display::GBusNameWatchId(g_bus_watch_name_on_connection(
      connection.get(), std::string(kWatcherName).c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE, on_host_appeared,
      on_host_vanished, bus::weak_data(self), bus::free_weak<Core>));
}

Exporter::Exporter(host::App& app, TrayIcon& icon, std::function<void()> settled, std::string bus_address)
    : core_(std::make_shared<Core>()) {
  core_->settled = std::move(settled);
  core_->item = std::make_shared<StatusItem>(StatusItem{app, icon});
  core_->menu = std::make_shared<DbusMenu>(DbusMenu{app, icon});
  core_->name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(g_next_item++);
  if (bus_address.empty()) {
    g_bus_get(G_BUS_TYPE_SESSION, core_->cancel.get(), on_bus<g_bus_get_finish>, bus::weak_data(core_));
    return;
  }
  g_dbus_connection_new_for_address(bus_address.c_str(),
                                    static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                    nullptr, core_->cancel.get(), on_bus<g_dbus_connection_new_for_address_finish>,
                                    bus::weak_data(core_));
}

Exporter::~Exporter() {
  // Callbacks still queued find the core gone (their weak handles expire with it).
  g_cancellable_cancel(core_->cancel.get());
  core_->watcher.reset();
  core_->owner.reset();
  std::lock_guard lock(core_->connection_mutex);
  core_->item_registration.reset();
  core_->menu_registration.reset();
}

void Exporter::changed(Change change) const {
  std::lock_guard lock(core_->connection_mutex);
  if (!core_->connection || !core_->item_registration) return;
  // Thread-safe in GDBus; a host that listens reads the new value back.
  g_dbus_connection_emit_signal(core_->connection.get(), nullptr, std::string(kItemPath).c_str(), kItemInterface,
                                change == Change::icon ? "NewIcon" : "NewToolTip", nullptr, nullptr);
}

std::string Exporter::bus_name() const {
  std::lock_guard lock(core_->connection_mutex);
  return core_->connection ? core_->name : std::string();
}

}  // namespace sayo::tray
