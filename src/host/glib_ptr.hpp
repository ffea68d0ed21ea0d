// RAII for GLib, GObject, GTK and WebKit handles: one alias per C type, kept here so every module
// frees them the same way. A handle is used by one thread at a time; GTK and WebKit objects only
// on the main thread.
#pragma once

#include <glib-object.h>

#include <memory>

namespace sayo::host {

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

using GCharPtr = std::unique_ptr<char, GFreeDeleter>;
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;
using GStrvPtr = std::unique_ptr<char*, GStrvDeleter>;
using GVariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;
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
  explicit operator bool() const { return error_ != nullptr; }
  const char* message() const { return error_ ? error_->message : ""; }
  ~GErrorOut() {
    if (error_) g_error_free(error_);
  }

 private:
  GError* error_ = nullptr;
};

}  // namespace sayo::host
