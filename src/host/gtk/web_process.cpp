// The web process the windows share and the WebKit settings that suit a small tool: a few short
// pages of our own, no media, no navigation history, nothing fetched from the network.
#include <filesystem>

#include "host/gtk/gtk_internal.hpp"

namespace sayo::host::gtk {
namespace {

// A process above a share of this limit frees what it can: at a third (caches, a garbage collection
// when there is time), at a half at once (a full collection, compiled code dropped). The four
// pages together stay under the first mark, so a page that animates never pays for the second;
// nothing is ever killed, since a lost page costs the user more than the memory.
constexpr guint kMemoryLimitMb = 200;
constexpr double kConservative = 0.33;
constexpr double kStrict = 0.5;
constexpr double kPollSeconds = 10;

PressurePtr pressure_settings() {
  PressurePtr settings(webkit_memory_pressure_settings_new());
  webkit_memory_pressure_settings_set_memory_limit(settings.get(), kMemoryLimitMb);
  webkit_memory_pressure_settings_set_conservative_threshold(settings.get(), kConservative);
  webkit_memory_pressure_settings_set_strict_threshold(settings.get(), kStrict);
  webkit_memory_pressure_settings_set_kill_threshold(settings.get(), 0);
  webkit_memory_pressure_settings_set_poll_interval(settings.get(), kPollSeconds);
  return settings;
}

}  // namespace

WebKitWebContext* GtkBackend::web_context() {
  if (web_context_) return web_context_.get();
  const auto& id = app_->context().identifier;
  // localStorage survives restarts in the app-data folder.
  auto data_dir = std::filesystem::path(g_get_user_data_dir()) / id / "webview";
  auto cache_dir = std::filesystem::path(g_get_user_cache_dir()) / id / "webview";
  // The network process only serves our own scheme and localStorage; the same limits apply to it.
  auto pressure = pressure_settings();
  webkit_website_data_manager_set_memory_pressure_settings(pressure.get());
  display::GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  web_context_.reset(WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(),
                                                     "memory-pressure-settings", pressure.get(), nullptr)));
  // The pages come from memory already: no resource cache, no back-forward cache.
  webkit_web_context_set_cache_model(web_context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  std::string scheme(kAssetScheme);
  webkit_web_context_register_uri_scheme(web_context_.get(), scheme.c_str(), on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  return web_context_.get();
}

WebKitSettings* GtkBackend::view_settings() {
  if (view_settings_) return view_settings_.get();
  view_settings_.reset(webkit_settings_new());
  WebKitSettings* s = view_settings_.get();
  // Our pages draw a few boxes, text and one small canvas: software drawing keeps the GPU's
  // buffers and the GL libraries out of both processes.
  webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_webgl(s, FALSE);
  webkit_settings_set_enable_webaudio(s, FALSE);
  webkit_settings_set_enable_media(s, FALSE);
  webkit_settings_set_enable_mediasource(s, FALSE);
  webkit_settings_set_enable_media_capabilities(s, FALSE);
  webkit_settings_set_enable_page_cache(s, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
  webkit_settings_set_enable_site_specific_quirks(s, FALSE);
  return s;
}

WebKitWebView* GtkBackend::related_view() const { return views_.empty() ? nullptr : views_.front(); }

void GtkBackend::view_made(WebKitWebView* view) { views_.push_back(view); }

void GtkBackend::view_gone(WebKitWebView* view) { std::erase(views_, view); }

}  // namespace sayo::host::gtk
