// Exporting an object of ours on a D-Bus connection from two tables, its methods and its
// properties, each looked up by name. The object's handlers reach their target through a weak
// handle, so a call that arrives after the target is gone is answered with an error instead of
// touching freed memory. Internal to the tray. GDBus calls the handlers on the thread whose main
// context was the default when the object was exported: the main thread here.
#pragma once

#include <gio/gio.h>

#include <exception>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "display/glib_ptr.hpp"
#include "log/log.hpp"
#include "tray/tray.hpp"

namespace sayo::tray::bus {

template <typename T>
struct Method {
  std::string_view name;
  // Answers `invocation` exactly once on every path; `params` matches the introspection.
  void (*call)(T& target, GVariant* params, GDBusMethodInvocation* invocation);
};

template <typename T>
struct Property {
  std::string_view name;
  GVariant* (*get)(const T& target);  // a new value, floating or not
};

// One interface: its introspection and its two tables.
template <typename T>
struct Interface {
  GDBusInterfaceInfo* (*info)();
  std::span<const Method<T>> methods;
  std::span<const Property<T>> properties;
};

// A weak handle handed to GLib as a callback's user data: made by weak_data, taken back by
// take_weak in a one-shot callback or by free_weak as a destroy notify.
template <typename T>
gpointer weak_data(const std::shared_ptr<T>& target) {
  return std::make_unique<std::weak_ptr<T>>(target).release();
}
template <typename T>
std::unique_ptr<std::weak_ptr<T>> take_weak(gpointer data) {
  return std::unique_ptr<std::weak_ptr<T>>(static_cast<std::weak_ptr<T>*>(data));
}
template <typename T>
void free_weak(gpointer data) noexcept {
  take_weak<T>(data);
}
template <typename T>
std::shared_ptr<T> lock_weak(gpointer data) {
  return static_cast<std::weak_ptr<T>*>(data)->lock();
}

namespace detail {

template <typename T>
struct Binding {
  std::weak_ptr<T> target;
  const Interface<T>* iface;
};

template <typename T>
void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
               GDBusMethodInvocation* invocation, gpointer data) noexcept {
  const auto* binding = static_cast<const Binding<T>*>(data);
  auto target = binding->target.lock();
  try {
    if (!target) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownObject", "gone");
      return;
    }
    for (const auto& entry : binding->iface->methods) {
      if (entry.name == method) {
        entry.call(*target, params, invocation);
        return;
      }
    }
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  } catch (const std::exception& e) {
    log::error(kLogTarget, "tray call failed", {{"method", method}, {"err", e.what()}});
  }
}

template <typename T>
GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                          GError** error, gpointer data) noexcept {
  const auto* binding = static_cast<const Binding<T>*>(data);
  auto target = binding->target.lock();
  try {
    GVariant* value = nullptr;
    if (target) {
      for (const auto& entry : binding->iface->properties) {
        if (entry.name == name) {
          value = entry.get(*target);
          break;
        }
      }
    }
    if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return value;
  } catch (const std::exception& e) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "%s", e.what());
    return nullptr;
  }
}

template <typename T>
void free_binding(gpointer data) noexcept {
  std::unique_ptr<Binding<T>>(static_cast<Binding<T>*>(data));
}

}  // namespace detail

// Exports `iface` at `path` for `target`; `iface` must outlive the registration. The error is
// GDBus's (the path is taken on this connection).
template <typename T>
std::expected<display::GDBusRegistration, std::string> export_object(GDBusConnection* bus, const char* path,
                                                                    const Interface<T>& iface,
                                                                    const std::shared_ptr<T>& target) {
  static const GDBusInterfaceVTable vtable = {detail::on_method<T>, detail::on_get_property<T>, nullptr, {}};
  auto binding = std::make_unique<detail::Binding<T>>(detail::Binding<T>{target, &iface});
  display::GErrorOut error;
  // GLib owns the binding from here and frees it when the object is unregistered (a refused
  // one is freed too by GLib 2.80 and later, and left behind by earlier ones).
  guint id = g_dbus_connection_register_object(bus, path, iface.info(), &vtable, binding.release(),
                                               detail::free_binding<T>, error.out());
  if (!id) return std::unexpected(std::string(error.message()));
  return display::GDBusRegistration(bus, id);
}

}  // namespace sayo::tray::bus
