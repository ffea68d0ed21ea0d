/*
 * Runs the host on a GtkApplication. build picks the display protocol and registers the
 * application; a second launch hands its arguments over there, while the primary goes on to run,
 * whose command-line signal takes the hold that keeps the loop alive and defers App::start. First
 * page loads wait until both setup_done and load_pages have been called, or a timer after set-up
 * ends the wait. Links and folder dialogs answer later through callbacks whose state is handed to
 * GLib as a raw pointer and freed on its side. Pages are served from the asset table in memory.
 */
#include <gdk/gdkx.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include "display/session.hpp"
#include "host/gtk.hpp"
#include "host/gtk/gtk_internal.hpp"
#include "lib/env.hpp"
#include "log/log.hpp"

namespace sayo::host::gtk {
namespace {

constexpr std::string_view kTarget = "sayo_desktop_lib::host";
// How long after set-up the first pages wait for App::load_pages at most.
constexpr guint kPagesAtTheLatestMs = 1000;

// GApplication forwards argv to a running instance; the entry point keeps no copy of it.
std::vector<std::string> own_arguments() {
  // Linux ends each argument here with a zero byte, so "sayo\0--x\0" splits into "sayo" and "--x";
  // empty arguments are kept.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] == '\0') {
      args.emplace_back(all, start, i - start);
      start = i + 1;
    }
  }
  if (args.empty()) args.emplace_back("sayo");
  return args;
}

// The argv entries point into the strings of `args`, so that vector must stay unchanged until the
// call returns. The closing null is not counted in argc.
int run_application(GApplication* app, std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return g_application_run(app, static_cast<int>(args.size()), argv.data());
}

}  // namespace

GtkBackend::GtkBackend() = default;

GtkBackend::~GtkBackend() {
  // The timer and the command-line handler both carry `this`, so neither may outlive the backend.
  if (page_load_source_) g_source_remove(page_load_source_);
  if (application_) g_signal_handlers_disconnect_by_data(application_.get(), this);
}

std::expected<Backend::Launch, std::string> GtkBackend::build(App& app, bool single_instance) {
  app_ = &app;
  // Where an X server serves (XWayland too), the windows stay X11 windows, so the popover and
  // the toasts keep the places they are put at, and window managers that honour it keep them
  // from the focus. A compositor that offers layer surfaces gets native Wayland windows, the
  // popover, toasts and review as layer surfaces: some (sway) focus every X11 window they map,
  // whatever it asks. A Wayland session without either gets native Wayland windows.
  const auto session = display::detect_session(env::process());
  // The probe opens a connection of its own and may wait for the compositor, so it is asked only
  // in a Wayland session.
  layer_windows_ = session.wayland() && compositor_offers_layer_shell();
  const bool wayland_windows = session.wayland() && (!session.xwayland || layer_windows_);
  // GDK reads this list when it opens the display, so it must be set before GTK is initialised.
  gdk_set_allowed_backends(wayland_windows ? "wayland" : "x11");
  if (!init_gtk_without_gl()) {
    const auto name = env::raw(wayland_windows ? "WAYLAND_DISPLAY" : "DISPLAY");
    return std::unexpected(std::string(wayland_windows ? "cannot open the Wayland display " : "cannot open display ") +
                           (name && !name->empty() ? *name : std::string("(unset)")));
  }
  const auto& context = app.context();
  if (context.window_icon && context.window_icon->width > 0) {
    const auto& icon = *context.window_icon;
    display::GBytesPtr bytes(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
    // Eight bits per channel with alpha makes four bytes a pixel, so a row is width * 4 bytes: 128
    // for a 32-pixel icon.
    display::GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                           icon.height, icon.width * 4));
    gtk_window_set_default_icon(pixbuf.get());
  }
  g_set_application_name(context.product_name.c_str());

  // With HANDLES_COMMAND_LINE, local and forwarded launches both arrive at on_command_line.
  // NON_UNIQUE skips the search for a running instance, so such a process is always primary.
  auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                              (single_instance ? 0 : G_APPLICATION_NON_UNIQUE));
  // Checked first because gtk_application_new returns null for an invalid identifier, and the
  // calls below need an application.
  if (!g_application_id_is_valid(context.identifier.c_str())) {
    return std::unexpected("invalid application identifier " + context.identifier);
  }
  application_.reset(gtk_application_new(context.identifier.c_str(), flags));
  g_signal_connect(application_.get(), "command-line", G_CALLBACK(on_command_line), this);

  static const GActionEntry actions[] = {{"quit", on_quit_action, nullptr, nullptr, nullptr, {}}};
  g_action_map_add_action_entries(G_ACTION_MAP(application_.get()), actions, 1, this);
  const char* quit_accels[] = {"<Primary>q", nullptr};
  gtk_application_set_accels_for_action(application_.get(), "app.quit", quit_accels);

  display::GErrorOut error;
  // Registering here, rather than leaving it to g_application_run, settles whether this process is
  // the primary before App goes any further.
  if (!g_application_register(G_APPLICATION(application_.get()), nullptr, error.out())) {
    return std::unexpected("cannot register the application: " + std::string(error.message()));
  }
  argv_ = own_arguments();
  if (g_application_get_is_remote(G_APPLICATION(application_.get()))) {
    // The running instance gets our arguments and working folder through its command-line
    // handler; this process is done.
    run_application(G_APPLICATION(application_.get()), argv_);
    return Launch::handed_over;
  }
  return Launch::primary;
}

// setup_done and load_pages may come in either order; the second one releases the pages.
void GtkBackend::setup_done() {
  setup_done_ = true;
  if (pages_asked_) {
    release_pages();
    return;
  }
  // Nobody may ask (no tray on this desktop): the pages come soon anyway.
  page_load_source_ = g_timeout_add(
      kPagesAtTheLatestMs,
      [](gpointer data) noexcept -> gboolean {
        auto* self = static_cast<GtkBackend*>(data);
        // Returning G_SOURCE_REMOVE already ends this source, so the id is cleared first to keep
        // release_pages from removing it a second time.
        self->page_load_source_ = 0;
        self->release_pages();
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkBackend::load_pages() {
  pages_asked_ = true;
  if (setup_done_) release_pages();
}

// Works once: the flag drops before the windows are visited, so a repeated call returns at once
// and windows made from then on are no longer held. A timer still pending is cancelled. Exceptions
// are caught here because the timer callback is noexcept.
void GtkBackend::release_pages() {
  if (!pages_held_) return;
  pages_held_ = false;
  if (page_load_source_) g_source_remove(std::exchange(page_load_source_, 0));
  try {
    for (const auto& window : app_->windows()) {
      if (auto* impl = static_cast<GtkWindowImpl*>(window->impl())) impl->load_held_page();
    }
  } catch (const std::exception& e) {
    log::error(kTarget, "page load failed", {{"err", e.what()}});
  }
}

void GtkBackend::run(App&) { run_application(G_APPLICATION(application_.get()), argv_); }

// Gives back the hold taken in on_command_line, at most once, then ends the loop. Does nothing
// when build never made an application.
void GtkBackend::quit() {
  if (!application_) return;
  if (held_) {
    held_ = false;
    g_application_release(G_APPLICATION(application_.get()));
  }
  g_application_quit(G_APPLICATION(application_.get()));
}

// Runs in the primary for its own launch and for every launch forwarded to it. `held_` also marks
// that start has been queued, so App::start is deferred only once. The return value becomes the
// exit status of the launching process.
int GtkBackend::on_command_line(GApplication* application, GApplicationCommandLine* line, gpointer data) noexcept {
  auto* self = static_cast<GtkBackend*>(data);
  try {
    int argc = 0;
    display::GStrvPtr argv(g_application_command_line_get_arguments(line, &argc));
    std::vector<std::string> args(argv.get(), argv.get() + argc);
    const char* cwd = g_application_command_line_get_cwd(line);
    bool remote = g_application_command_line_get_is_remote(line);
    if (!remote && !self->held_) {
      // The windows may all be hidden; the application lives until it is asked to quit.
      g_application_hold(application);
      self->held_ = true;
      App* app = self->app_;
      // Deferred so that this handler finishes first: the first launch's arguments reach
      // handle_launch_args before App::start runs.
      defer_on_main([app] {
        if (auto started = app->start(); !started) sayo::fatal(started.error());
      });
    }
    self->app_->handle_launch_args(args, remote, cwd ? cwd : "");
  } catch (const std::exception& e) {
    log::error(kTarget, "launch arguments failed", {{"err", e.what()}});
  }
  return 0;
}

void GtkBackend::on_quit_action(GSimpleAction*, GVariant*, gpointer data) noexcept {
  static_cast<GtkBackend*>(data)->app_->quit_from_menu();
}

std::optional<Monitor> GtkBackend::primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // GDK may name no primary monitor, as on Wayland; the first one listed stands in.
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  int scale = gdk_monitor_get_scale_factor(monitor);
  // GDK reports logical pixels, and the result is in device pixels: a 1920x1080 area at scale 2
  // becomes 3840x2160, its origin scaled likewise.
  return Monitor{area.x * scale, area.y * scale, area.width * scale, area.height * scale, static_cast<double>(scale)};
}

Result GtkBackend::clipboard_write_text(std::string_view text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!clipboard) return std::unexpected(std::string("the clipboard is not available"));
  // The length is passed because a string_view need not end in a zero byte.
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  return {};
}

namespace {

struct PendingLaunch {
  std::function<void(Result)> done;
};

// Takes back the state that launch_uri released, so it is freed on every path. The outcome starts
// as success and is replaced only when GLib reports a failure.
void on_launched(GObject*, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<PendingLaunch> launch(static_cast<PendingLaunch*>(data));
  display::GErrorOut error;
  Result outcome;
  if (!g_app_info_launch_default_for_uri_finish(result, error.out())) outcome = std::unexpected(std::string(error.message()));
  try {
    if (launch->done) launch->done(std::move(outcome));
  } catch (const std::exception& e) {
    log::error(kTarget, "launch answer failed", {{"err", e.what()}});
  }
}

}  // namespace

void GtkBackend::launch_uri(std::string uri, std::function<void(Result)> done) {
  // Finding the handler may ask the session bus or start a program: the loop goes on meanwhile.
  auto launch = std::make_unique<PendingLaunch>(PendingLaunch{std::move(done)});
  g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, on_launched, launch.release());
}

namespace {

struct DialogState {
  DialogDone done;
};

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) noexcept {
  // Emptying the stored callback means a repeated response signal finds nothing to call, so `done`
  // runs at most once.
  auto done = std::exchange(static_cast<DialogState*>(data)->done, nullptr);
  // Stays empty unless the user accepts, so `done` can tell a dismissed dialog from a list of
  // paths.
  std::optional<std::vector<std::string>> picked;
  if (response == GTK_RESPONSE_ACCEPT) {
    picked.emplace();
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f; f = f->next) {
      picked->emplace_back(static_cast<char*>(f->data));
      // The list and each name in it belong to the caller: the names are copied, then freed one by
      // one, and the list after them.
      g_free(f->data);
    }
    g_slist_free(files);
  }
  // The reference taken when the dialog was made, dropped once this handler has returned; the
  // state goes with the dialog's signal closure.
  defer_on_main([dialog] { g_object_unref(dialog); });
  try {
    if (done) done(std::move(picked));
  } catch (const std::exception& e) {
    log::error(kTarget, "dialog answer failed", {{"err", e.what()}});
  }
}

// GObject calls this when the signal closure goes away, so the state is freed even if no response
// ever came.
void free_dialog_state(gpointer data, GClosure*) noexcept { delete static_cast<DialogState*>(data); }

}  // namespace

void GtkBackend::pick_folder(Window* parent, const DialogOptions& options, DialogDone done) {
  GtkWindow* parent_window = nullptr;
  if (parent && parent->impl()) parent_window = static_cast<GtkWindowImpl*>(parent->impl())->gtk_window();
  // Nothing in GTK owns a native chooser; the reference returned here keeps it alive after this
  // method returns, until on_dialog_response drops it.
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      options.title.c_str(), parent_window,
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), options.multiple);
  if (options.default_path) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), options.default_path->c_str());
  auto state = std::make_unique<DialogState>(DialogState{std::move(done)});
  g_signal_connect_data(chooser, "response", G_CALLBACK(on_dialog_response), state.release(), free_dialog_state,
                        static_cast<GConnectFlags>(0));
  // Modal only with a parent, since there is otherwise no window to block.
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), parent_window != nullptr);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// Answers each request exactly once, with the asset or with a not-found error carrying the reason.
// The slash after the origin keeps a longer host name from matching.
void GtkBackend::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) noexcept {
  auto* self = static_cast<GtkBackend*>(data);
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  std::string failure;
  if (uri.starts_with(std::string(kAppOrigin) + "/")) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto served = serve_asset(self->app_->context().assets, path ? path : "/");
    if (served) {
      // The size is read before the body is moved out; afterwards the old string no longer holds
      // it.
      auto size = served->body.size();
      auto* body = new std::string(std::move(served->body));
      // The bytes wrap the heap string without copying it. The free function deletes it when the
      // last reference goes, which may be after this handler returns, as the stream and response
      // keep their own.
      display::GBytesPtr bytes(g_bytes_new_with_free_func(body->data(), size,
                                                 [](gpointer p) { delete static_cast<std::string*>(p); }, body));
      display::GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
      display::GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
      webkit_uri_scheme_response_set_content_type(response.get(), served->mime.c_str());
      webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
      webkit_uri_scheme_request_finish_with_response(request, response.get());
      return;
    }
    failure = served.error();
  } else {
    failure = "unknown host";
  }
  display::GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, failure.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

std::expected<std::unique_ptr<WindowBackend>, std::string> GtkBackend::create_window(App& app, Window& window) {
  // Windows need the application made by build, so a call before that gets an error.
  if (!application_) return std::unexpected(std::string("the application is not built"));
  return std::make_unique<GtkWindowImpl>(*this, app, window);
}

}  // namespace sayo::host::gtk

namespace sayo::host {
std::unique_ptr<Backend> make_gtk_backend() { return std::make_unique<gtk::GtkBackend>(); }
}  // namespace sayo::host
