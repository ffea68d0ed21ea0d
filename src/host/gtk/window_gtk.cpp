/*
 * Puts one desktop window with a web page on the screen and carries traffic between that page and
 * the app. The constructor builds the GTK window and its script bridge, then makes the web view at
 * once or leaves it for load_held_page(). Page requests come in through on_message and are
 * answered through a GtkReplySink, while events and channel values go out through send() and
 * report back in on_delivered. GTK and WebKit signals reach static handlers that get the object as
 * a raw pointer, so disconnect() has to run before the object goes. The handlers are noexcept, and
 * those that call the app inside a try block log or drop what it throws, because an exception
 * leaving them would end the program.
 */
#include <gdk/gdkx.h>

#include <algorithm>

#include "host/bridge.hpp"
#include "host/gtk/gtk_internal.hpp"
#include "host/page.hpp"
#include "log/log.hpp"

namespace sayo::host::gtk {
namespace {

constexpr std::string_view kTarget = "sayo_desktop_lib::host";

// Owns the reply to one page request and the JavaScript context its answer is made in; both are
// WebKit objects, so they are used and released on the main thread only.
class GtkReplySink : public ReplySink {
 public:
  // Takes its own reference on both objects, because the answer may come long after the signal
  // handler that received them has returned.
  GtkReplySink(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~GtkReplySink() override {
    // Only reached without send() when the request never left the main thread.
    if (reply_) webkit_script_message_reply_unref(reply_);
    // After send() both pointers are null, so this destructor releases nothing and the references
    // belong to the task that send() posted.
    if (context_) g_object_unref(context_);
  }

  // Moves both references into the posted task, so the sink may be destroyed before the main loop
  // gets to it. Only the task touches WebKit, which keeps that work on the main thread.
  void send(std::string envelope) noexcept override {
    auto* reply = std::exchange(reply_, nullptr);
    auto* context = std::exchange(context_, nullptr);
    run_on_main([reply, context, envelope = std::move(envelope)] {
      // The envelope is JSON text. If it does not parse there is no value, and the page's promise
      // is rejected with an error message instead of waiting for good.
      JSCValue* value = jsc_value_new_from_json(context, envelope.c_str());
      if (value) {
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
      } else {
        webkit_script_message_reply_return_error_message(reply, "the answer could not be read");
      }
      // Both references are dropped here whichever way the answer went.
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// Carries the completion callback through WebKit's untyped user data pointer: send() allocates it
// and on_delivered frees it.
struct PendingDelivery {
  std::function<void(bool)> done;
};

// Holds a window to one size: its smallest and largest sizes are both that size.
void hold_size(GtkWindow* window, double width, double height) {
  // Fractions are cut off, not rounded: a width of 320.9 holds the window at 320.
  GdkGeometry size{};
  size.min_width = size.max_width = static_cast<int>(width);
  size.min_height = size.max_height = static_cast<int>(height);
  gtk_window_set_geometry_hints(window, nullptr, &size, static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

// Finishes one script call begun by send() and tells the sender whether the page took the
// delivery.
void on_delivered(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  // Takes ownership back from the raw pointer first, so the record is freed on every way out.
  std::unique_ptr<PendingDelivery> pending(static_cast<PendingDelivery*>(data));
  display::GErrorOut error;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, error.out());
  // Only a boolean true from the page's function counts as taken. A failed call gives no value,
  // and a result of another type, such as undefined, counts as not taken.
  bool taken = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
  if (value) g_object_unref(value);
  try {
    if (pending->done) pending->done(taken);
  } catch (const std::exception& e) {
    log::error(kTarget, "delivery callback failed", {{"err", e.what()}});
  }
}

}  // namespace

// Sets up everything that has to be in place before the window is first shown. It does not show
// the window; that is left to show().
GtkWindowImpl::GtkWindowImpl(GtkBackend& backend, App& app, Window& window)
    : backend_(backend), app_(app), label_(window.label()) {
  const auto& config = window.config();
  content_.reset(webkit_user_content_manager_new());
  // The label and the bridge exist before any page script runs, for app pages only.
  std::string script = bridge::bootstrap_script(label_);
  // WebKit matches this pattern against the page address, so the script goes into pages under the
  // app's own origin and no others.
  std::string allowed = std::string(kAppOrigin) + "/*";
  const char* allow_list[] = {allowed.c_str(), nullptr};
  UserScriptPtr user_script(webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr));
  webkit_user_content_manager_add_script(content_.get(), user_script.get());
  std::string signal = std::string("script-message-with-reply-received::") + bridge::kHandlerName;
  // Connected before the handler is registered on the next line, so no message can arrive while
  // nobody listens. The signal's detail is the handler name, so both lines must use the same one.
  signals_.emplace_back(content_.get(), g_signal_connect(content_.get(), signal.c_str(), G_CALLBACK(on_message), this));
  webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), bridge::kHandlerName, nullptr);

  GtkWidget* toplevel = gtk_application_window_new(backend.application());
  // A reference of our own, beside the one GTK holds for its toplevels, keeps the pointer valid
  // after the widget has been destroyed.
  window_.reset(GTK_WIDGET(g_object_ref(toplevel)));
  GtkWindow* w = GTK_WINDOW(toplevel);
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(toplevel), FALSE);
  gtk_window_set_title(w, config.title.c_str());
  gtk_window_set_default_size(w, static_cast<int>(config.width), static_cast<int>(config.height));
  // GTK gives a non-resizable window its child's natural size, and WebKit reports the page's
  // contents size as that, so a page taller than the window (even for one frame of an entry
  // animation) would grow it up to the screen's height. A fixed-size window is therefore a
  // resizable one held to its size by its geometry hints: the user still cannot resize it.
  fixed_size_ = !config.resizable;
  gtk_window_set_resizable(w, TRUE);
  if (fixed_size_) hold_size(w, config.width, config.height);
  gtk_window_set_decorated(w, config.decorations);
  // Shown without the focus: where windows are layer surfaces, this is one.
  layer_ = backend.layer_windows() && !config.focus;
  if (layer_) make_layer_surface(w, config);
  gtk_window_set_keep_above(w, config.always_on_top);
  // Both settings must agree: a window that may not accept the focus does not ask for it when it
  // appears, even if focus is set.
  gtk_window_set_focus_on_map(w, config.focus && config.accept_focus);
  gtk_window_set_accept_focus(w, config.accept_focus);
  gtk_window_set_skip_taskbar_hint(w, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(w, config.skip_taskbar);
  // For an ordinary window centring wins over a given position. A layer surface looks at the
  // position alone here and ignores the centre setting.
  if (layer_) {
    if (config.position) place_layer_surface(w, static_cast<int>((*config.position)[0]), static_cast<int>((*config.position)[1]));
  } else if (config.center) {
    gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  } else if (config.position) {
    gtk_window_move(w, static_cast<int>((*config.position)[0]), static_cast<int>((*config.position)[1]));
  }

  // Each handler is stored with its instance, so that disconnect() can remove it. A handler
  // connected without an entry in signals_ would outlive this object.
  signals_.emplace_back(toplevel, g_signal_connect(toplevel, "delete-event", G_CALLBACK(on_delete), this));
  signals_.emplace_back(toplevel, g_signal_connect(toplevel, "destroy", G_CALLBACK(on_destroy), this));
  signals_.emplace_back(toplevel, g_signal_connect(toplevel, "focus-in-event", G_CALLBACK(on_focus_in), this));
  signals_.emplace_back(toplevel, g_signal_connect(toplevel, "focus-out-event", G_CALLBACK(on_focus_out), this));

  // The address and the configuration are copied because the view may be made much later, in
  // load_held_page().
  page_url_ = bridge::page_url(config.url);
  view_config_ = config;
  // Before set-up the window exists without its web view: making the first view brings up the
  // web context, and with it WebKit's EGL display, which set-up's tray and hotkey need not wait for.
  load_held_ = backend.pages_held();
  if (!load_held_) make_view_and_load();
}

GtkWindowImpl::~GtkWindowImpl() {
  // Handlers first, so nothing calls back into this object while it goes.
  disconnect();
  // With the handlers gone, this destroy does not reach on_destroy, so the app is not told of a
  // window it is already freeing. If GTK destroyed the widget earlier, alive_ is false and nothing
  // is left to do.
  if (alive_) gtk_widget_destroy(window_.get());
}

// Makes the web view, puts it in the window and starts the first load. It runs once for each
// window, from the constructor or from load_held_page().
void GtkWindowImpl::make_view_and_load() {
  const WindowConfig& config = view_config_;
  // Related to a live view, so it joins that view's web process; its content manager is its own,
  // so what its page posts arrives at this window's handler and at no other.
  WebKitWebContext* context = backend_.web_context();
  // The first view names the web context. Later ones take it from the view they are related to, so
  // they pass no context of their own.
  if (WebKitWebView* related = backend_.related_view()) {
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings",
                                         backend_.view_settings(), "user-content-manager", content_.get(), nullptr));
  } else {
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                         backend_.view_settings(), "user-content-manager", content_.get(), nullptr));
  }
  // From here on other windows can relate to this view, until disconnect() takes it off the list.
  backend_.view_made(view_);
  // A size set while the page was held counts here too, because set_size() writes it back into
  // view_config_ for fixed-size windows.
  if (!config.resizable) {
    gtk_widget_set_size_request(GTK_WIDGET(view_), static_cast<int>(config.width), static_cast<int>(config.height));
  } else if (config.min_size) {
    gtk_widget_set_size_request(GTK_WIDGET(view_), static_cast<int>((*config.min_size)[0]),
                                static_cast<int>((*config.min_size)[1]));
  }
  if (config.background) {
    const auto& c = *config.background;
    // Bytes become fractions from 0 to 1: 51 gives 0.2 and 255 gives 1. The fourth value is the
    // opacity.
    GdkRGBA rgba{c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, c[3] / 255.0};
    webkit_web_view_set_background_color(view_, &rgba);
  }
  // A file or link dropped on a window opens nothing.
  gtk_drag_dest_unset(GTK_WIDGET(view_));
  gtk_container_add(GTK_CONTAINER(window_.get()), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));

  // Connected before load_page(), so the start of the very first load is reported as well.
  signals_.emplace_back(view_, g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this));
  signals_.emplace_back(view_, g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this));
  signals_.emplace_back(view_,
                        g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_process_terminated), this));
  load_page();
}

// Used for the first load and again after the web process ends. It goes back to the window's own
// start address, not to wherever the page had navigated.
void GtkWindowImpl::load_page() { webkit_web_view_load_uri(view_, page_url_.c_str()); }

void GtkWindowImpl::load_held_page() {
  // The exchange lets only the first call through, so a repeated call cannot make a second view. A
  // window destroyed while held gets none.
  if (!std::exchange(load_held_, false) || !alive_) return;
  make_view_and_load();
}

// Can run twice, from on_destroy and again from the destructor. The second run finds an empty
// signal list, no timer and no view in the backend's list, so it changes nothing.
void GtkWindowImpl::disconnect() {
  if (view_) backend_.view_gone(view_);
  for (auto [instance, id] : signals_) g_signal_handler_disconnect(instance, id);
  signals_.clear();
  // The timer holds a raw pointer to this object and would otherwise fire after it is gone.
  if (reload_source_) g_source_remove(std::exchange(reload_source_, 0));
}

Result GtkWindowImpl::show() {
  gtk_widget_show(window_.get());
  return {};
}

Result GtkWindowImpl::hide() {
  gtk_widget_hide(window_.get());
  return {};
}

Result GtkWindowImpl::set_focus() {
  GtkWindow* w = GTK_WINDOW(window_.get());
  // Stays in use when the window has no GDK window yet or is not on X11.
  guint32 time = GDK_CURRENT_TIME;
  if (GdkWindow* gdk = gtk_widget_get_window(window_.get()); gdk && GDK_IS_X11_WINDOW(gdk)) {
    // Window managers refuse focus requests without a real time stamp.
    time = gdk_x11_get_server_time(gdk);
  }
  gtk_window_present_with_time(w, time);
  return {};
}

Result GtkWindowImpl::unminimize() {
  gtk_window_deiconify(GTK_WINDOW(window_.get()));
  return {};
}

// The request comes from the page as a message, without a GTK event, so the pointer's present
// position stands in for the event's. Button 1 is the one taken to be held during the drag.
Result GtkWindowImpl::start_dragging() {
  GdkDisplay* display = gtk_widget_get_display(window_.get());
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(window_.get()), 1, x, y, GDK_CURRENT_TIME);
  return {};
}

Result GtkWindowImpl::set_position(double x, double y) {
  if (layer_) {
    place_layer_surface(GTK_WINDOW(window_.get()), static_cast<int>(x), static_cast<int>(y));
    return {};
  }
  gtk_window_move(GTK_WINDOW(window_.get()), static_cast<int>(x), static_cast<int>(y));
  return {};
}

// For a fixed-size window the hints change before the resize, because the old ones would hold it
// back: going from 300 to 400 wide, a maximum of 300 would win. The web view's size request
// follows, and the stored size serves a view not made yet.
Result GtkWindowImpl::set_size(double width, double height) {
  if (fixed_size_) {
    hold_size(GTK_WINDOW(window_.get()), width, height);
    view_config_.width = width;
    view_config_.height = height;
    if (view_) gtk_widget_set_size_request(GTK_WIDGET(view_), static_cast<int>(width), static_cast<int>(height));
  }
  gtk_window_resize(GTK_WINDOW(window_.get()), static_cast<int>(width), static_cast<int>(height));
  return {};
}

Result GtkWindowImpl::center() {
  GtkWindow* w = GTK_WINDOW(window_.get());
  if (layer_) {
    center_layer_surface(w);
    return {};
  }
  // This asks for centring when the window is placed; the move further down handles a window that
  // is already on the screen.
  gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  GdkDisplay* display = gtk_widget_get_display(window_.get());
  GdkWindow* gdk = gtk_widget_get_window(window_.get());
  // Before the window is realized it is on no monitor, so the primary one is used. There may be no
  // primary monitor, and then only the request above applies.
  GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
  if (!monitor) return {};
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0;
  int height = 0;
  gtk_window_get_size(w, &width, &height);
  // The work area's origin has to be added, since monitors share one coordinate space. On a second
  // monitor with x 1920 and width 1920, a window 400 wide goes to 1920 + 760 = 2680. A window
  // larger than the area sticks out equally on both sides.
  gtk_window_move(w, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
  return {};
}

bool GtkWindowImpl::is_visible() { return gtk_widget_get_visible(window_.get()); }

// Unlike the destructor, this leaves the handlers connected, so on_destroy runs and tells the app.
void GtkWindowImpl::destroy() {
  if (alive_) gtk_widget_destroy(window_.get());
}

// Calls the bridge's function for events or for channel values in the page. The result comes
// later, in on_delivered, which runs the delivery's done callback.
void GtkWindowImpl::send(Delivery delivery) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  const char* body;
  // Payloads travel as arguments: the page parses them, nothing is pasted into script text.
  if (delivery.kind == Delivery::Kind::event) {
    body = bridge::kEventFunction;
    // The dictionary keys become the names of the variables the function body sees, so they have
    // to match the text of the bridge functions.
    g_variant_builder_add(&builder, "{sv}", "event", g_variant_new_string(delivery.name.c_str()));
    g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(delivery.payload.c_str()));
  } else {
    body = bridge::kChannelFunction;
    g_variant_builder_add(&builder, "{sv}", "id", g_variant_new_uint32(delivery.channel));
    g_variant_builder_add(&builder, "{sv}", "value", g_variant_new_string(delivery.payload.c_str()));
  }
  auto pending = std::make_unique<PendingDelivery>(PendingDelivery{std::move(delivery.done)});
  // The length of -1 means the body ends at its null byte. From release() on, on_delivered owns
  // the pending record.
  webkit_web_view_call_async_javascript_function(view_, body, -1, g_variant_builder_end(&builder), nullptr, nullptr,
                                                 nullptr, on_delivered, pending.release());
}

gboolean GtkWindowImpl::on_delete(GtkWidget*, GdkEvent*, gpointer data) noexcept {
  auto* self = static_cast<GtkWindowImpl*>(data);
  try {
    // Close handlers decide: the main window only hides.
    self->app_.window_close_requested(self->label_);
  } catch (const std::exception& e) {
    log::error(kTarget, "close handler failed", {{"err", e.what()}});
  }
  // Stops GTK's default, which would destroy the window. This holds when the close handler throws
  // too, so a failed handler leaves the window open.
  return TRUE;
}

void GtkWindowImpl::on_destroy(GtkWidget*, gpointer data) noexcept {
  auto* self = static_cast<GtkWindowImpl*>(data);
  // Cleared before anything else, so that neither destroy() nor the destructor destroys the widget
  // a second time.
  self->alive_ = false;
  self->disconnect();
  try {
    // Frees this object on a later turn of the loop.
    self->app_.window_destroyed(self->label_);
  } catch (const std::exception& e) {
    log::error(kTarget, "destroy handler failed", {{"err", e.what()}});
  }
}

gboolean GtkWindowImpl::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) noexcept {
  auto* self = static_cast<GtkWindowImpl*>(data);
  try {
    self->app_.window_focus_changed(self->label_, true);
  } catch (const std::exception&) {
  }
  // Lets GTK's own focus handling go on after the app has been told.
  return FALSE;
}

gboolean GtkWindowImpl::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) noexcept {
  auto* self = static_cast<GtkWindowImpl*>(data);
  try {
    self->app_.window_focus_changed(self->label_, false);
  } catch (const std::exception&) {
  }
  return FALSE;
}

void GtkWindowImpl::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept {
  auto* self = static_cast<GtkWindowImpl*>(data);
  // The redirect and commit stages in between are not passed on.
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  try {
    if (event == WEBKIT_LOAD_STARTED) {
      self->app_.page_loading(self->label_, uri ? uri : "");
    } else {
      log::trace(kTarget, "page loaded", {{"window", self->label_}});
      self->app_.page_loaded(self->label_, uri ? uri : "");
    }
  } catch (const std::exception& e) {
    log::error(kTarget, "page load handler failed", {{"err", e.what()}});
  }
}

// Decides what happens to each navigation, new window request and response. Every path settles the
// decision itself and returns TRUE, so WebKit's default does not apply.
gboolean GtkWindowImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                         gpointer data) noexcept {
  auto* self = static_cast<GtkWindowImpl*>(data);
  try {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      // What a page cannot show is never downloaded or handed to another program.
      if (webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision)))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // The two remaining decision types, navigation and new window, share this class, so the cast
    // fits both.
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    NavigationRequest request{uri ? uri : "",
                              webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED,
                              type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION};
    switch (decide_navigation(self->app_.context().capability, request)) {
      case Navigation::allow:
        webkit_policy_decision_use(decision);
        return TRUE;
      case Navigation::open_external:
        webkit_policy_decision_ignore(decision);
        self->app_.open_url(std::string(request.uri), [](Result opened) {
          if (!opened) log::warn(kTarget, "link not opened", {{"err", opened.error()}});
        });
        return TRUE;
      case Navigation::refuse:
        break;
    }
    // The address may carry anything; its scheme says enough.
    std::string_view text = request.uri;
    // Logs the text before the first colon: "mailto:someone" gives "mailto". Without a colon the
    // whole text would count, so it is cut to 32 characters.
    log::warn(kTarget, "navigation refused",
              {{"window", self->label_}, {"scheme", std::string(text.substr(0, text.find(':')).substr(0, 32))}});
  } catch (const std::exception& e) {
    log::error(kTarget, "navigation handler failed", {{"err", e.what()}});
  }
  // Refused navigations and exceptions both end here, so a decision that fails blocks the
  // navigation.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void GtkWindowImpl::on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer data) noexcept {
  auto* self = static_cast<GtkWindowImpl*>(data);
  try {
    // A page that keeps its process for a minute starts the count afresh; one that keeps losing
    // it is reloaded after 1, 2, 4 ... at most 30 seconds.
    constexpr gint64 kSettled = 60 * G_USEC_PER_SEC;
    gint64 now = g_get_monotonic_time();
    // The time runs from the previous loss, not from the last finished load.
    if (now - self->last_crash_us_ > kSettled) self->crashes_ = 0;
    self->last_crash_us_ = now;
    int crashes = ++self->crashes_;
    // The first loss reloads with no delay, the second after 1000 ms, the third after 2000. The
    // seventh would give 1000 << 5 = 32000 and is cut to 30000. Capping the shift at 5 keeps a
    // growing count from overflowing the int.
    guint delay_ms = crashes <= 1 ? 0 : static_cast<guint>(std::min(1000 << std::min(crashes - 2, 5), 30000));
    log::warn(kTarget, "web process ended, reloading the page",
              {{"window", self->label_},
               {"reason", reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit"
                          : reason == WEBKIT_WEB_PROCESS_CRASHED             ? "crashed"
                                                                             : "terminated"},
               {"delay_ms", delay_ms}});
    self->app_.page_lost(self->label_);
    // A reload still waiting is replaced, so at most one is pending. Even with a delay of 0 the
    // reload runs from the main loop and not inside this signal.
    if (self->reload_source_) g_source_remove(self->reload_source_);
    self->reload_source_ = g_timeout_add(
        delay_ms,
        [](gpointer window_data) noexcept -> gboolean {
          auto* window = static_cast<GtkWindowImpl*>(window_data);
          // The source ends when this function returns, so its id is cleared first; otherwise
          // disconnect() would try to remove a source that no longer exists.
          window->reload_source_ = 0;
          window->load_page();
          return G_SOURCE_REMOVE;
        },
        self);
  } catch (const std::exception& e) {
    log::error(kTarget, "web process handler failed", {{"err", e.what()}});
  }
}

// Hands one page request to the app together with the means to answer it. Returning TRUE tells
// WebKit the reply is taken care of, though it may be sent later.
gboolean GtkWindowImpl::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                   gpointer data) noexcept {
  auto* self = static_cast<GtkWindowImpl*>(data);
  Reply answer(std::make_unique<GtkReplySink>(reply, jsc_value_get_context(value)));
  display::GCharPtr text(jsc_value_to_json(value, 0));
  // The address is read from the view and not from the message, so the app learns where the page
  // really is. A missing address or a value without JSON form is passed on as empty text.
  const char* uri = webkit_web_view_get_uri(self->view_);
  self->app_.handle_page_message(self->label_, uri ? uri : "", text ? text.get() : "", std::move(answer));
  return TRUE;
}

}  // namespace sayo::host::gtk
