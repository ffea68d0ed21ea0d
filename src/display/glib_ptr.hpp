// RAII for GLib, GObject, GIO/GDBus, GTK and WebKit handles: one alias per C type, kept here so
// every module (host, tray, the portal client) frees them the same way. A handle is used by one
// thread at a time; GTK and WebKit objects only on the main thread.
#pragma once

#include <gio/gio.h>
#include <glib-object.h>

#include <memory>
#include <string>
#include <utility>

namespace sayo::display {

struct GFreeDeleter {
  void operator()(void* p) const noexcept { g_free(p); }
};
struct GErrorDeleter {
  void operator()(GError* e) const noexcept { g_error_free(e); }
};
struct GStrvDeleter {
  void operator()(char** v) const noexcept { g_strfreev(v); }
};
struct GVariantDeleter {
  void operator()(GVariant* v) const noexcept { g_variant_unref(v); }
};
struct GBytesDeleter {
  void operator()(GBytes* b) const noexcept { g_bytes_unref(b); }
};
struct GObjectDeleter {
  void operator()(gpointer o) const noexcept { g_object_unref(o); }
};
struct GMainContextDeleter {
  void operator()(GMainContext* c) const noexcept { g_main_context_unref(c); }
};
struct GMainLoopDeleter {
  void operator()(GMainLoop* l) const noexcept { g_main_loop_unref(l); }
};
struct GSourceDeleter {
  void operator()(GSource* s) const noexcept { g_source_unref(s); }
};
struct GDBusNodeInfoDeleter {
  void operator()(GDBusNodeInfo* info) const noexcept { g_dbus_node_info_unref(info); }
};

using GCharPtr = std::unique_ptr<char, GFreeDeleter>;
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;
using GStrvPtr = std::unique_ptr<char*, GStrvDeleter>;
// A GVariant reference; take floating values with g_variant_ref_sink first.
using GVariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;
using GMainContextPtr = std::unique_ptr<GMainContext, GMainContextDeleter>;
using GMainLoopPtr = std::unique_ptr<GMainLoop, GMainLoopDeleter>;
// A reference to a source; destroying the source (g_source_destroy) is the owner's job.
using GSourcePtr = std::unique_ptr<GSource, GSourceDeleter>;
using GDBusNodeInfoPtr = std::unique_ptr<GDBusNodeInfo, GDBusNodeInfoDeleter>;
// One strong reference to a GObject (WebKitWebView, GtkWidget, GDBusConnection, ...). Floating
// widgets are taken with g_object_ref_sink first.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;

// Frees a GError out-parameter on every path: `GErrorOut err; f(..., err.out());`.
class GErrorOut {
 public:
  GErrorOut() = default;
  GErrorOut(const GErrorOut&) = delete;
  GErrorOut& operator=(const GErrorOut&) = delete;
  GError** out() { return &error_; }
  GError* get() const { return error_; }
  explicit operator bool() const { return error_ != nullptr; }
  const char* message() const { return error_ ? error_->message : ""; }
  ~GErrorOut() {
    if (error_) g_error_free(error_);
  }

 private:
  GError* error_ = nullptr;
};

// A D-Bus error's message without GDBus's "GDBus.Error:org.example.Name: " prefix; other
// errors' messages unchanged.
inline std::string dbus_error_text(const GError* error) {
  if (!error) return {};
  if (!g_dbus_error_is_remote_error(error)) return error->message;
  GErrorPtr copy(g_error_copy(error));
  g_dbus_error_strip_remote_error(copy.get());
  return copy->message;
}

// Owns a GVariant that may be floating: sinks it, so the pointer holds a plain reference.
inline GVariantPtr take_variant(GVariant* value) { return GVariantPtr(value ? g_variant_ref_sink(value) : nullptr); }

// A GLib id that `Release` gives back when dropped; 0 is none. Move-only.
template <void (*Release)(guint)>
class GIdHandle {
 public:
  GIdHandle() = default;
  explicit GIdHandle(guint id) : id_(id) {}
  GIdHandle(GIdHandle&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  GIdHandle& operator=(GIdHandle&& other) noexcept {
    if (this != &other) {
      reset();
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  ~GIdHandle() { reset(); }
  void reset() noexcept {
    if (id_) Release(std::exchange(id_, 0));
  }
  guint get() const { return id_; }
  explicit operator bool() const { return id_ != 0; }

 private:
  guint id_ = 0;
};
// A bus name owned (g_bus_own_name*), a bus name watched (g_bus_watch_name*).
using GBusNameOwnerId = GIdHandle<g_bus_unown_name>;
using GBusNameWatchId = GIdHandle<g_bus_unwatch_name>;

// An object registered on a connection (g_dbus_connection_register_object), unregistered when
// dropped; the connection is held until then. Move-only; empty is none.
class GDBusRegistration {
 public:
  GDBusRegistration() = default;
  GDBusRegistration(GDBusConnection* bus, guint id)
      : bus_(id ? G_DBUS_CONNECTION(g_object_ref(bus)) : nullptr), id_(bus_ ? id : 0) {}
  GDBusRegistration(GDBusRegistration&& other) noexcept
      : bus_(std::move(other.bus_)), id_(std::exchange(other.id_, 0)) {}
  GDBusRegistration& operator=(GDBusRegistration&& other) noexcept {
    if (this != &other) {
      reset();
      bus_ = std::move(other.bus_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  ~GDBusRegistration() { reset(); }
  void reset() noexcept {
    if (id_) g_dbus_connection_unregister_object(bus_.get(), std::exchange(id_, 0));
    bus_.reset();
  }
  explicit operator bool() const { return id_ != 0; }

 private:
  GObjectPtr<GDBusConnection> bus_;
  guint id_ = 0;
};

}  // namespace sayo::display
