// The GTK backend's classes, shared by its source files. Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "host/backend.hpp"
#include "display/glib_ptr.hpp"

namespace sayo::host::gtk {

struct UserScriptDeleter {
  void operator()(WebKitUserScript* s) const noexcept { webkit_user_script_unref(s); }
};
using UserScriptPtr = std::unique_ptr<WebKitUserScript, UserScriptDeleter>;
struct PressureDeleter {
  void operator()(WebKitMemoryPressureSettings* s) const noexcept { webkit_memory_pressure_settings_free(s); }
};
using PressurePtr = std::unique_ptr<WebKitMemoryPressureSettings, PressureDeleter>;

class GtkBackend;

// Our windows hold only web views, which draw in software (gtk/web_process.cpp), so this process
// needs no GL driver (Mesa's loads LLVM: ~0.1 s and ~15 MiB). gtk_init_check with GDK's GL off,
// and EGL offered no driver in this process; the web process and the programs we launch keep
// theirs. Call once, early, while start-up has few threads (it sets and unsets environment
// variables). What a user sets in these variables is left alone. False: no display.
bool init_gtk_without_gl();

// Layer surfaces (gtk/layer_surface.cpp), for the windows that must not take the keyboard focus
// when shown, on compositors that would give it to them (sway). Whether the compositor offers
// layer surfaces that take the keyboard only when clicked: asked over a connection of its own,
// within a time limit, before GTK opens the display.
bool compositor_offers_layer_shell();
// Before the window is realised: a layer surface above the windows (over everything when it
// stays on top), taking the keyboard only when clicked, or never when it accepts no focus.
void make_layer_surface(GtkWindow* window, const WindowConfig& config);
// At (x, y) in logical screen pixels, on the monitor there; centred.
void place_layer_surface(GtkWindow* window, int x, int y);
void center_layer_surface(GtkWindow* window);

class GtkWindowImpl : public WindowBackend {
 public:
  GtkWindowImpl(GtkBackend& backend, App& app, Window& window);
  ~GtkWindowImpl() override;
  GtkWindowImpl(const GtkWindowImpl&) = delete;
  GtkWindowImpl& operator=(const GtkWindowImpl&) = delete;

  Result show() override;
  Result hide() override;
  Result set_focus() override;
  Result unminimize() override;
  Result start_dragging() override;
  Result set_position(double x, double y) override;
  Result set_size(double width, double height) override;
  Result center() override;
  bool is_visible() override;
  void send(Delivery delivery) override;
  void destroy() override;

  GtkWindow* gtk_window() const { return alive_ ? GTK_WINDOW(window_.get()) : nullptr; }
  // Starts loading the page when the backend held it back at start-up; once only.
  void load_held_page();

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) noexcept;
  static void on_destroy(GtkWidget*, gpointer self) noexcept;
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self) noexcept;
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self) noexcept;
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) noexcept;
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self) noexcept;
  static void on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                    gpointer self) noexcept;
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self) noexcept;
  void make_view_and_load();
  void load_page();
  void disconnect();

  GtkBackend& backend_;
  App& app_;
  std::string label_;
  std::string page_url_;
  display::GObjectPtr<GtkWidget> window_;  // our own reference; GTK holds the toplevel's
  WebKitWebView* view_ = nullptr;  // owned by window_; made with the first page load
  WindowConfig view_config_;
  display::GObjectPtr<WebKitUserContentManager> content_;
  bool alive_ = true;
  bool load_held_ = false;  // made before set-up ran: the page loads after it
  bool fixed_size_ = false;  // a window the user cannot resize
  bool layer_ = false;       // a layer surface (make_layer_surface)
  // Web process ends in a row without a page that stayed up; the reload waits longer each time.
  int crashes_ = 0;
  gint64 last_crash_us_ = 0;
  guint reload_source_ = 0;
  std::vector<std::pair<gpointer, gulong>> signals_;
};

class GtkBackend : public Backend {
 public:
  GtkBackend();
  ~GtkBackend() override;

  std::expected<Launch, std::string> build(App& app, bool single_instance) override;
  void run(App& app) override;
  void quit() override;
  std::expected<std::unique_ptr<WindowBackend>, std::string> create_window(App& app, Window& window) override;
  std::optional<Monitor> primary_monitor() override;
  Result clipboard_write_text(std::string_view text) override;
  void launch_uri(std::string uri, std::function<void(Result)> done) override;
  void pick_folder(Window* parent, const DialogOptions& options, DialogDone done) override;

  GtkApplication* application() const { return application_.get(); }
  // The one web context and the settings every web view shares (gtk/web_process.cpp).
  WebKitWebContext* web_context();
  WebKitSettings* view_settings();
  // All windows share one web process: a new web view is made related to a live one. Each view
  // keeps its own user content manager, so a request's sender is the view it came from.
  WebKitWebView* related_view() const;
  void view_made(WebKitWebView* view);
  void view_gone(WebKitWebView* view);
  // Until set-up has run, a new window's page waits: its first load starts the web process and
  // brings up WebKit's EGL display, which would hold up the tray and the hotkey.
  bool pages_held() const { return pages_held_; }
  // Windows shown without the focus are layer surfaces (make_layer_surface).
  bool layer_windows() const { return layer_windows_; }
  void setup_done() override;
  void load_pages() override;

 private:
  static int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer self) noexcept;
  static void on_quit_action(GSimpleAction*, GVariant*, gpointer self) noexcept;
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) noexcept;

  App* app_ = nullptr;
  display::GObjectPtr<GtkApplication> application_;
  display::GObjectPtr<WebKitWebContext> web_context_;
  display::GObjectPtr<WebKitSettings> view_settings_;
  std::vector<WebKitWebView*> views_;  // live ones, oldest first
  std::vector<std::string> argv_;
  bool held_ = false;
  void release_pages();
  bool pages_held_ = true;
  bool setup_done_ = false;
  bool layer_windows_ = false;
  bool pages_asked_ = false;
  guint page_load_source_ = 0;
};

}  // namespace sayo::host::gtk
