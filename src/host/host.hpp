// The web-view application layer: an application with a run loop and a run-event handler,
// windows by label (each a web view showing a page of the embedded assets), managed shared
// state, one invoke handler for the system's commands, events to every window and every native
// listener, channels, and the plugins (single instance, opener, notification, dialog, clipboard,
// deep link, global shortcut, autostart). The platform part lives behind Backend: gtk/ for the
// desktop, headless/ for tests.
//
// Threads: the main thread is the one that built the App; it runs the main loop, the invoke
// handler, the run-event handler, window-event handlers, setup and the plugins' page commands.
// Every method of App and Window may be called from any thread: on the main thread it runs at
// once, elsewhere it is carried over with run_on_main_wait (so never call one while holding a
// lock that the main thread takes). emit(), Channel::send(), exit() and open_url() never wait.
// Native listeners run on the emitting thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "host/assets.hpp"
#include "host/main_thread.hpp"
#include "json/strict.hpp"

namespace sayo::host {

using Json = json::Json;
using OrderedJson = json::OrderedJson;  // records whose key order is part of their form
using Result = std::expected<void, std::string>;

inline constexpr std::string_view kAssetScheme = "sayo-app";
// Pages of the app live under this origin; only they get the bridge.
inline constexpr std::string_view kAppOrigin = "sayo-app://localhost";

// ---- windows ------------------------------------------------------------------------------

struct WindowConfig {
  std::string label;
  std::string url = "index.html";  // a page of the embedded assets
  std::string title;
  double width = 800;               // logical pixels
  double height = 600;
  std::optional<std::array<double, 2>> min_size;
  std::optional<std::array<double, 2>> position;  // logical, from the screen's origin
  bool center = false;
  bool resizable = true;
  bool visible = true;
  bool decorations = true;
  bool always_on_top = false;
  bool focus = true;         // takes the focus when shown
  bool accept_focus = true;  // false: never takes the keyboard focus
  bool skip_taskbar = false;
  std::optional<std::array<std::uint8_t, 4>> background;  // RGBA, shown before the page paints
};

// Labels are what the pages route by and what permissions are checked against.
bool valid_label(std::string_view label);

// A monitor's geometry in physical pixels; divide by scale_factor for logical ones.
struct Monitor {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  double scale_factor = 1;
};

enum class WindowEventKind { close_requested, destroyed, focused, unfocused };
struct WindowEvent {
  WindowEventKind kind;
  bool prevent_close = false;  // a close_requested handler sets it to keep the window
};

class App;
class Window;
class WindowBackend;
class PageDeliveries;

// What the backend delivers into a page: an event or one value of a channel.
struct Delivery {
  enum class Kind { event, channel } kind;
  std::string name;            // event name
  std::uint32_t channel = 0;   // channel id
  std::string payload;         // compact JSON text
  // Called on the main thread: true when the page took it. May be empty.
  std::function<void(bool)> done;
};

class Window : public std::enable_shared_from_this<Window> {
 public:
  Window(App& app, WindowConfig config);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return config_.label; }
  const WindowConfig& config() const { return config_; }

  Result show();
  Result hide();
  Result set_focus();
  Result unminimize();
  Result start_dragging();
  Result set_position(double x, double y);
  Result set_size(double width, double height);
  Result center();
  std::expected<bool, std::string> is_visible();
  // Asks the window to close: close_requested handlers may keep it, else it is destroyed.
  Result close();
  Result destroy();

  // This window's page only; native listeners see it too, with this window as target.
  Result emit(std::string_view event, const Json& payload);

  // Handlers run on the main thread, in the order added.
  void on_event(std::function<void(Window&, WindowEvent&)> handler);

  // Backend side (main thread).
  void attach(std::unique_ptr<WindowBackend> impl);
  WindowBackend* impl() { return impl_.get(); }
  // Sent while an app page shows, kept while one loads, refused otherwise (see host/page.hpp).
  void deliver(Delivery delivery);
  PageDeliveries* page() { return page_.get(); }
  void dispatch_event(WindowEvent& event);
  void mark_destroyed();

 private:
  template <typename F>
  Result with_impl(F&& f);

  App& app_;
  WindowConfig config_;
  std::unique_ptr<WindowBackend> impl_;  // main thread only; null once destroyed
  std::unique_ptr<PageDeliveries> page_;  // main thread only; with impl_
  std::mutex handlers_mutex_;
  std::vector<std::function<void(Window&, WindowEvent&)>> handlers_;
};

// ---- the bridge ---------------------------------------------------------------------------

// Where an answer goes; send() is called exactly once, from any thread.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  virtual void send(std::string envelope) noexcept = 0;
};

// The answer channel of one page request. Move-only; answers at most once: later answers are
// ignored. One that is dropped unanswered answers "the command ended without an answer", so a
// page's promise never hangs.
class Reply {
 public:
  Reply() = default;
  explicit Reply(std::unique_ptr<ReplySink> sink) : sink_(std::move(sink)) {}
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&& other) noexcept;
  ~Reply();

  // {"ok":true,"value":…}; a value that cannot be written as JSON answers the writer's error.
  void ok(const Json& value);
  // The same for a record whose keys go out in their own order. A template so that plain
  // values (nullptr, numbers, text, braced lists) still take the overload above.
  template <std::same_as<OrderedJson> T>
  void ok(const T& value) {
    ok_ordered(value);
  }
  // {"ok":false,"error":"text"}
  void err(std::string_view text);
  bool pending() const { return sink_ != nullptr; }

 private:
  void ok_ordered(const OrderedJson& value);
  std::unique_ptr<ReplySink> sink_;
};

// One call of a command from a page.
struct Invocation {
  std::string command;
  Json payload;        // the request's "args"; an object for every well-formed call
  std::string window;  // the calling window's label
  Reply reply;
};

// Answers whether it took the call (then it answers it, now or later); otherwise the call is
// refused as not found. Runs on the main thread.
using InvokeHandler = std::function<bool(App&, Invocation&)>;

// A page-side channel, known to the page by id. send() is non-blocking and false once the page
// has said it no longer knows the id, or its window is gone: the forwarder should end then.
class Channel {
 public:
  // Reads "__CHANNEL__:<id>" sent by window `window`.
  static std::expected<Channel, std::string> from_arg(App& app, std::string window, const Json& value);
  bool send(const Json& value) const;
  std::uint32_t id() const { return id_; }
  const std::string& window() const { return window_; }

 private:
  Channel(App& app, std::string window, std::uint32_t id);
  App* app_;
  std::string window_;
  std::uint32_t id_;
  std::shared_ptr<std::atomic<bool>> closed_;
};

// ---- configuration ------------------------------------------------------------------------

// Which framework and plugin commands ("plugin:<plugin>|<command>") pages may call, from which
// window labels, and which addresses the opener may open ("*" matches any run of characters).
struct Capability {
  std::set<std::string, std::less<>> windows;
  std::set<std::string, std::less<>> commands;
  std::vector<std::string> opener_scope;

  bool allows(std::string_view window, std::string_view command) const;
  bool opener_allows(std::string_view url) const;
};

// The framework and plugin commands this host answers; a capability may grant more, which are
// refused as not found.
std::vector<std::string_view> implemented_plugin_commands();

struct Icon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// What the application is built from.
struct Context {
  std::string product_name;
  std::string identifier;  // names the single-instance bus name and the app-data folder
  std::string version;
  std::vector<WindowConfig> windows;  // created hidden-or-not as configured, before setup runs
  Capability capability;
  std::vector<std::string> deep_link_schemes;
  AssetTable assets;
  std::optional<Icon> window_icon;
};

struct Plugin {
  std::string name;
  // single-instance only: the second launch's arguments and working folder.
  std::function<void(App&, const std::vector<std::string>&, const std::string&)> on_second_instance;
};

namespace plugins {
Plugin single_instance(std::function<void(App&, const std::vector<std::string>&, const std::string&)> cb);
Plugin opener();
Plugin notification();
Plugin dialog();
Plugin clipboard_manager();
Plugin deep_link();
Plugin global_shortcut();
Plugin autostart();
}  // namespace plugins

enum class RunEventKind { ready, exit_requested, exit };
struct RunEvent {
  RunEventKind kind;
  int code = 0;  // exit_requested: the requested exit code
};
using RunEventHandler = std::function<void(App&, const RunEvent&)>;
using SetupFn = std::function<Result(App&)>;

// An event as native listeners see it; target is set for events addressed to one window.
struct EmittedEvent {
  std::string event;
  Json payload;
  std::optional<std::string> target;
};

struct DialogOptions {
  bool directory = false;
  bool multiple = false;
  std::string title;
  std::optional<std::string> default_path;
};
// nullopt: cancelled.
using DialogDone = std::function<void(std::optional<std::vector<std::string>>)>;

class Backend;

class App {
 public:
  class Builder {
   public:
    Builder& plugin(Plugin plugin);
    Builder& invoke_handler(InvokeHandler handler);
    Builder& setup(SetupFn setup);
    // Prepares the platform. A second launch of a single-instance app hands its arguments to
    // the running one here; the returned App then only answers handed_over().
    std::expected<std::unique_ptr<App>, std::string> build(Context context, std::unique_ptr<Backend> backend);

   private:
    std::vector<Plugin> plugins_;
    InvokeHandler invoke_;
    SetupFn setup_;
  };

  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Runs the main loop until exit; returns the exit code (0 at once after a hand-over).
  int run(RunEventHandler handler);
  bool handed_over() const { return handed_over_; }

  const Context& context() const { return context_; }
  bool has_plugin(std::string_view name) const;
  std::vector<std::string> plugin_names() const;

  // Windows.
  std::expected<std::shared_ptr<Window>, std::string> create_window(WindowConfig config);
  std::shared_ptr<Window> window(std::string_view label) const;
  std::vector<std::shared_ptr<Window>> windows() const;
  std::optional<Monitor> primary_monitor();

  // Managed state: one shared value per type.
  template <typename T>
  void manage(std::shared_ptr<T> value);
  template <typename T>
  std::shared_ptr<T> state() const;

  // Events to every window and every native listener. Fails only when the payload cannot be
  // written as JSON; windows that are gone or not ready are skipped or queued.
  Result emit(std::string_view event, const Json& payload);
  Result emit_to(std::string_view label, std::string_view event, const Json& payload);
  // Records whose key order is part of their form reach the pages in that order; native
  // listeners get a Json copy. Templates so that plain values take the overloads above.
  template <std::same_as<OrderedJson> T>
  Result emit(std::string_view event, const T& payload) {
    return emit_ordered(std::nullopt, event, payload);
  }
  template <std::same_as<OrderedJson> T>
  Result emit_to(std::string_view label, std::string_view event, const T& payload) {
    return emit_ordered(label, event, payload);
  }
  using ListenerId = std::uint64_t;
  ListenerId listen(std::string event, std::function<void(const Json&)> fn);
  ListenerId listen_any(std::function<void(const EmittedEvent&)> fn);
  void unlisten(ListenerId id);

  // The windows made before set-up (the configured ones) get their page only after set-up and
  // this call, or 1 s after set-up at the latest: a real backend's first page brings up the web
  // process and the display's GL, which what set-up starts (the tray's bus calls) need not wait
  // for. Any thread; later calls do nothing.
  void load_pages();

  // Asks the application to exit with `code`: the run-event handler sees exit_requested, then
  // the loop ends. Never waits.
  void exit(int code);
  // The application menu's Quit: ends the loop with status 0 without an exit request.
  void quit_from_menu();

  // Native uses of the plugins (no page scope applies). Waits for the clipboard's answer, at
  // most kClipboardLimit (then an error): not on the main thread while a clipboard writer is set.
  Result clipboard_write_text(std::string_view text);
  // The same without waiting, for the main thread: `done` (may be empty) gets the answer once,
  // on the writer's thread, or on the main thread when no writer is set.
  void write_clipboard(std::string text, std::function<void(Result)> done);
  static constexpr std::chrono::milliseconds kClipboardLimit{3000};

  // Where clipboard writes go instead of the backend's clipboard, for the native uses and the
  // page's clipboard command alike: a Wayland session's own clipboard, which native Wayland
  // applications read whichever window has the focus. The writer never waits; it calls `done`
  // once, from any thread. Set once at start-up.
  using ClipboardDone = std::function<void(Result)>;
  using ClipboardWriter = std::function<void(std::string text, ClipboardDone done)>;
  void set_clipboard_writer(ClipboardWriter writer);
  // The writer set, or none.
  ClipboardWriter clipboard_writer() const;
  // Opens a URL (or a folder's file:// URL) with the desktop's default handler. Never waits:
  // `done`, when given, gets the outcome later on the main thread.
  void open_url(std::string url, std::function<void(Result)> done = {});
  // The same for a worker thread that needs the outcome: waits for it (never on the main thread).
  Result open_url_and_wait(std::string url);
  void pick_folder(std::string_view parent_label, DialogOptions options, DialogDone done);

  // The deep-link facility: URLs of the configured schemes that reached this instance (its own
  // launch or a second launch). A handler added after URLs arrived gets those at once.
  void on_open_url(std::function<void(const std::vector<std::string>&)> handler);
  std::vector<std::string> deep_link_current() const;
  // Nothing to do at run time: the desktop entry declares the schemes (installed with Sayo).
  Result register_deep_link_schemes();

  // ---- backend side (main thread) ----
  // The loop is ready: creates the configured windows, runs setup, reports ready. A setup error
  // is a fatal failure ("Failed to setup app: …").
  Result start();
  void handle_page_message(std::string_view label, std::string_view page_uri, std::string_view message,
                           Reply reply) noexcept;
  void handle_launch_args(const std::vector<std::string>& args, bool second_instance, const std::string& cwd);
  void window_destroyed(std::string_view label);
  void window_close_requested(std::string_view label);
  void window_focus_changed(std::string_view label, bool focused);
  // The window's web view started or finished loading `uri`, or lost its web process.
  void page_loading(std::string_view label, std::string_view uri);
  void page_loaded(std::string_view label, std::string_view uri);
  void page_lost(std::string_view label);
  Backend& backend() { return *backend_; }
  std::uint32_t next_channel_id() { return next_channel_id_.fetch_add(1); }

 private:
  App(Context context, std::unique_ptr<Backend> backend);
  Result emit_ordered(std::optional<std::string_view> target, std::string_view event, const OrderedJson& payload);
  void send_event(std::optional<std::string_view> target, std::string_view event, std::string text, Json payload);
  void notify_listeners(const EmittedEvent& event);
  void deliver_to_windows(std::optional<std::string> target, const std::string& event, std::string payload);
  void run_handler(const RunEvent& event);
  void handle_plugin_command(std::string_view label, std::string_view command, Invocation& call);

  Context context_;
  std::unique_ptr<Backend> backend_;
  std::vector<Plugin> plugins_;
  InvokeHandler invoke_;
  SetupFn setup_;
  RunEventHandler run_handler_;
  bool handed_over_ = false;
  bool started_ = false;
  bool exiting_ = false;
  int exit_code_ = 0;

  mutable std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows_;

  mutable std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> state_;

  struct Listener {
    ListenerId id;
    std::optional<std::string> event;  // nullopt: every event
    std::function<void(const EmittedEvent&)> fn;
  };
  mutable std::mutex listeners_mutex_;
  std::vector<Listener> listeners_;
  ListenerId next_listener_ = 1;

  mutable std::mutex clipboard_mutex_;
  ClipboardWriter clipboard_writer_;

  mutable std::mutex deep_link_mutex_;
  std::vector<std::string> deep_link_current_;
  std::vector<std::string> deep_link_pending_;  // arrived before any handler
  std::vector<std::function<void(const std::vector<std::string>&)>> deep_link_handlers_;

  std::atomic<std::uint32_t> next_channel_id_{1};
  friend class Builder;
};

// ---- templates ----------------------------------------------------------------------------

template <typename T>
void App::manage(std::shared_ptr<T> value) {
  std::lock_guard lock(state_mutex_);
  state_[std::type_index(typeid(T))] = std::move(value);
}

template <typename T>
std::shared_ptr<T> App::state() const {
  std::lock_guard lock(state_mutex_);
  auto it = state_.find(std::type_index(typeid(T)));
  if (it == state_.end()) return nullptr;
  return std::static_pointer_cast<T>(it->second);
}

}  // namespace sayo::host
