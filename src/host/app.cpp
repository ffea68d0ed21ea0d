/*
 * Runs the application's life cycle on top of a Backend and links its windows, events and page
 * commands. The builder collects plugins and handlers, build() moves them into the App, run()
 * enters the backend's loop, and start() creates the windows and calls the setup function. Window
 * and backend work goes through the main thread, while listeners, clipboard writer and deep links
 * have mutexes of their own and their callbacks are called after the lock is released. Messages
 * from pages enter at handle_page_message() and are answered through a Reply.
 */
#include <algorithm>
#include <future>

#include "host/backend.hpp"
#include "host/bridge.hpp"
#include "host/page.hpp"

namespace sayo::host {
namespace {

// The scheme is the part before the first colon, compared without regard to case: "MyApp:open"
// matches "myapp". Text with no colon, or with one in front, has no scheme. The size test must
// precede std::equal, which reads as many characters from the second text as the first one has.
bool scheme_matches(std::string_view url, const std::vector<std::string>& schemes) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  auto scheme = url.substr(0, colon);
  return std::any_of(schemes.begin(), schemes.end(), [&](const std::string& s) {
    return s.size() == scheme.size() && std::equal(s.begin(), s.end(), scheme.begin(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
  });
}

}  // namespace

namespace plugins {
// The callback is kept in the Plugin and called by handle_launch_args() when another launch
// reports its arguments. The plugins below carry no callback; in this code their names are what
// has_plugin() looks for.
Plugin single_instance(std::function<void(App&, const std::vector<std::string>&, const std::string&)> cb) {
  return Plugin{"single-instance", std::move(cb)};
}
Plugin opener() { return Plugin{"opener", {}}; }
Plugin notification() { return Plugin{"notification", {}}; }
Plugin dialog() { return Plugin{"dialog", {}}; }
Plugin clipboard_manager() { return Plugin{"clipboard-manager", {}}; }
Plugin deep_link() { return Plugin{"deep-link", {}}; }
Plugin global_shortcut() { return Plugin{"global-shortcut", {}}; }
Plugin autostart() { return Plugin{"autostart", {}}; }
}  // namespace plugins

App::Builder& App::Builder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

App::Builder& App::Builder::invoke_handler(InvokeHandler handler) {
  invoke_ = std::move(handler);
  return *this;
}

App::Builder& App::Builder::setup(SetupFn setup) {
  setup_ = std::move(setup);
  return *this;
}

std::expected<std::unique_ptr<App>, std::string> App::Builder::build(Context context, std::unique_ptr<Backend> backend) {
  // Claimed before the backend is built, so the thread that calls build() is the one taken as
  // main.
  claim_main_thread();
  std::unique_ptr<App> app(new App(std::move(context), std::move(backend)));
  // The parts are moved out of the builder, so one builder serves one build. The plugins must be
  // in place before the backend is built, because has_plugin() reads them for its second argument.
  app->plugins_ = std::move(plugins_);
  app->invoke_ = std::move(invoke_);
  app->setup_ = std::move(setup_);
  auto launch = app->backend_->build(*app, app->has_plugin("single-instance"));
  if (!launch) return std::unexpected(launch.error());
  app->handed_over_ = *launch == Backend::Launch::handed_over;
  return app;
}

App::App(Context context, std::unique_ptr<Backend> backend)
    : context_(std::move(context)), backend_(std::move(backend)) {}

App::~App() = default;

bool App::has_plugin(std::string_view name) const {
  return std::any_of(plugins_.begin(), plugins_.end(), [&](const Plugin& p) { return p.name == name; });
}

std::vector<std::string> App::plugin_names() const {
  std::vector<std::string> names;
  for (const auto& p : plugins_) names.push_back(p.name);
  return names;
}

int App::run(RunEventHandler handler) {
  // This launch was handed over to another instance, so no loop is entered and the handler sees no
  // event, not even exit.
  if (handed_over_) return 0;
  run_handler_ = std::move(handler);
  backend_->run(*this);
  detail::set_main_loop_ended(true);
  // Sent after the loop has returned, so the handler can no longer count on it to run tasks. The
  // code is the one that exit() or quit_from_menu() left.
  run_handler(RunEvent{RunEventKind::exit, exit_code_});
  return exit_code_;
}

Result App::start() {
  if (started_) return {};
  // Set before any work, so a call made from within the setup function returns at once instead of
  // creating the windows again.
  started_ = true;
  for (const auto& config : context_.windows) {
    auto window = create_window(config);
    if (!window) return std::unexpected("cannot create the window " + config.label + ": " + window.error());
  }
  // The configured windows exist by now, so the setup function can find them by label. An error
  // here or above returns early, and neither setup_done() nor the ready event follows.
  if (setup_) {
    auto done = setup_(*this);
    if (!done) return std::unexpected("Failed to setup app: " + done.error());
  }
  backend_->setup_done();
  run_handler(RunEvent{RunEventKind::ready, 0});
  return {};
}

void App::run_handler(const RunEvent& event) {
  if (run_handler_) run_handler_(*this, event);
}

void App::load_pages() {
  run_on_main([this] { backend_->load_pages(); });
}

void App::exit(int code) {
  // The exit state is changed on the main thread, so it needs no lock here. The first request
  // wins: after exit(3), a later exit(0) changes nothing. The flag is set before the handler runs,
  // so a handler that calls exit() itself does not start a second round.
  run_on_main([this, code] {
    if (exiting_) return;
    exiting_ = true;
    exit_code_ = code;
    run_handler(RunEvent{RunEventKind::exit_requested, code});
    backend_->quit();
  });
}

// Shares the flag with exit(), so whichever comes first decides. The code is 0 and the handler
// gets no exit_requested event, only the final exit event from run().
void App::quit_from_menu() {
  run_on_main([this] {
    if (exiting_) return;
    exiting_ = true;
    exit_code_ = 0;
    backend_->quit();
  });
}

// ---- windows ----

std::expected<std::shared_ptr<Window>, std::string> App::create_window(WindowConfig config) {
  using Made = std::expected<std::shared_ptr<Window>, std::string>;
  // Two results are nested here: the outer one fails when the task could not be run on the main
  // thread, the inner one carries the creation's own error. Both reach the caller as text.
  auto made = run_on_main_wait([this, config = std::move(config)]() mutable -> Made {
    if (!valid_label(config.label)) return std::unexpected("invalid window label \"" + config.label + "\"");
    {
      std::lock_guard lock(windows_mutex_);
      if (windows_.contains(config.label)) return std::unexpected("a window labelled " + config.label + " exists");
    }
    // The Window is made first because the backend needs it to build the native part. The map's
    // lock is not held meanwhile, so a callback that looks up a window can take it. The window
    // enters the map only once its native part is attached.
    auto window = std::make_shared<Window>(*this, std::move(config));
    auto impl = backend_->create_window(*this, *window);
    if (!impl) return std::unexpected(impl.error());
    window->attach(std::move(*impl));
    {
      std::lock_guard lock(windows_mutex_);
      windows_.emplace(window->label(), window);
    }
    if (window->config().visible) {
      if (auto shown = window->impl()->show(); !shown) return std::unexpected(shown.error());
    }
    return window;
  });
  if (!made) return std::unexpected(made.error());
  return std::move(*made);
}

std::shared_ptr<Window> App::window(std::string_view label) const {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Window>> App::windows() const {
  // Answers a copy of the list, so callers can walk it without the lock while windows come and go.
  std::lock_guard lock(windows_mutex_);
  std::vector<std::shared_ptr<Window>> all;
  for (const auto& [label, w] : windows_) all.push_back(w);
  return all;
}

std::optional<Monitor> App::primary_monitor() {
  auto monitor = run_on_main_wait([this] { return backend_->primary_monitor(); });
  if (!monitor) return std::nullopt;
  return *monitor;
}

void App::window_destroyed(std::string_view label) {
  std::shared_ptr<Window> window;
  {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    // The local pointer keeps the window alive after it leaves the map. Handlers of the destroyed
    // event therefore still get a valid object, while window() no longer finds the label. A second
    // report for the same label ends at the test above.
    window = it->second;
    windows_.erase(it);
  }
  WindowEvent event{WindowEventKind::destroyed};
  window->dispatch_event(event);
  window->mark_destroyed();
}

void App::window_close_requested(std::string_view label) {
  auto w = window(label);
  if (!w) return;
  WindowEvent event{WindowEventKind::close_requested};
  w->dispatch_event(event);
  // Handlers receive the event by reference and may set prevent_close to keep the window. The
  // native part is looked up again after they ran, since one of them may have destroyed it
  // already.
  if (!event.prevent_close && w->impl()) w->impl()->destroy();
}

void App::page_loading(std::string_view label, std::string_view uri) {
  if (auto w = window(label); w && w->page()) w->page()->loading(uri);
}

void App::page_loaded(std::string_view label, std::string_view uri) {
  if (auto w = window(label); w && w->page()) w->page()->loaded(uri);
}

void App::page_lost(std::string_view label) {
  if (auto w = window(label); w && w->page()) w->page()->lost();
}

void App::window_focus_changed(std::string_view label, bool focused) {
  auto w = window(label);
  if (!w) return;
  WindowEvent event{focused ? WindowEventKind::focused : WindowEventKind::unfocused};
  w->dispatch_event(event);
}

// ---- events ----

namespace {

template <typename J>
std::expected<std::string, std::string> payload_text(const J& payload) {
  try {
    return payload.dump();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

Result App::emit(std::string_view event, const Json& payload) {
  // The payload is turned into text before anything is sent, so one that cannot be serialised
  // reaches neither pages nor listeners.
  auto text = payload_text(payload);
  if (!text) return std::unexpected(text.error());
  send_event(std::nullopt, event, std::move(*text), payload);
  return {};
}

Result App::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  // Tested at the time of the call. If the window goes away before the delivery runs on the main
  // thread, the event reaches no page and no error is reported.
  if (!window(label)) return std::unexpected("window " + std::string(label) + " not found");
  auto text = payload_text(payload);
  if (!text) return std::unexpected(text.error());
  send_event(label, event, std::move(*text), payload);
  return {};
}

Result App::emit_ordered(std::optional<std::string_view> target, std::string_view event, const OrderedJson& payload) {
  if (target && !window(*target)) return std::unexpected("window " + std::string(*target) + " not found");
  auto text = payload_text(payload);
  if (!text) return std::unexpected(text.error());
  // Pages get the text made from the ordered payload, with its key order; listeners get a copy
  // converted to Json.
  send_event(target, event, std::move(*text), Json(payload));
  return {};
}

void App::send_event(std::optional<std::string_view> target, std::string_view event, std::string text, Json payload) {
  std::optional<std::string> label;
  // The label is copied because the delivery may run after the caller's view has ended. Listeners
  // are called on the calling thread, without waiting for the pages.
  if (target) label = std::string(*target);
  deliver_to_windows(label, std::string(event), std::move(text));
  notify_listeners(EmittedEvent{std::string(event), std::move(payload), std::move(label)});
}

void App::deliver_to_windows(std::optional<std::string> target, const std::string& event, std::string payload) {
  run_on_main([this, target = std::move(target), event, payload = std::move(payload)] {
    // The windows are listed when the task runs, so one created since the emit also gets an
    // untargeted event.
    for (const auto& w : windows()) {
      if (target && w->label() != *target) continue;
      w->deliver(Delivery{Delivery::Kind::event, event, 0, payload, {}});
    }
  });
}

App::ListenerId App::listen(std::string event, std::function<void(const Json&)> fn) {
  std::lock_guard lock(listeners_mutex_);
  auto id = next_listener_++;
  listeners_.push_back(Listener{id, std::move(event), [fn = std::move(fn)](const EmittedEvent& e) { fn(e.payload); }});
  return id;
}

App::ListenerId App::listen_any(std::function<void(const EmittedEvent&)> fn) {
  std::lock_guard lock(listeners_mutex_);
  auto id = next_listener_++;
  // No event name means that notify_listeners() matches it with every event.
  listeners_.push_back(Listener{id, std::nullopt, std::move(fn)});
  return id;
}

void App::unlisten(ListenerId id) {
  std::lock_guard lock(listeners_mutex_);
  std::erase_if(listeners_, [id](const Listener& l) { return l.id == id; });
}

void App::notify_listeners(const EmittedEvent& event) {
  // The matching functions are copied under the lock. A listener removed while a round is under
  // way may therefore still be called once more, so what it captures must outlive that.
  std::vector<std::function<void(const EmittedEvent&)>> matching;
  {
    std::lock_guard lock(listeners_mutex_);
    for (const auto& l : listeners_) {
      if (!l.event || *l.event == event.event) matching.push_back(l.fn);
    }
  }
  // Called without the lock: a listener may emit or unlisten.
  for (auto& fn : matching) fn(event);
}

// ---- native plugin uses ----

void App::set_clipboard_writer(ClipboardWriter writer) {
  std::lock_guard lock(clipboard_mutex_);
  clipboard_writer_ = std::move(writer);
}

App::ClipboardWriter App::clipboard_writer() const {
  // Returns a copy, so the writer is called without the lock and can be replaced while a call is
  // under way.
  std::lock_guard lock(clipboard_mutex_);
  return clipboard_writer_;
}

Result App::clipboard_write_text(std::string_view text) {
  if (auto writer = clipboard_writer()) {
    // Shared with the callback, so an answer that comes after the time limit still finds a living
    // promise instead of a dead stack object.
    auto answer = std::make_shared<std::promise<Result>>();
    auto answered = answer->get_future();
    writer(std::string(text), [answer](Result result) { answer->set_value(std::move(result)); });
    // The writer answers within its own limit; this one holds against one that never does.
    if (answered.wait_for(kClipboardLimit) != std::future_status::ready) {
      return std::unexpected(std::string("the clipboard did not answer in time"));
    }
    try {
      return answered.get();
    } catch (const std::future_error&) {  // the writer dropped the call
      return std::unexpected(std::string("the clipboard is not available"));
    }
  }
  // Without a writer the backend does the work on the main thread. The outer result tells whether
  // the task ran, the inner one whether the write succeeded.
  auto done = run_on_main_wait([this, text = std::string(text)] { return backend_->clipboard_write_text(text); });
  if (!done) return std::unexpected(done.error());
  return *done;
}

// The variant that does not wait: the outcome goes to done, which may be empty. With a writer set,
// done runs wherever the writer answers; otherwise it runs on the main thread.
void App::write_clipboard(std::string text, std::function<void(Result)> done) {
  if (auto writer = clipboard_writer()) {
    writer(std::move(text), [done = std::move(done)](Result written) {
      if (done) done(std::move(written));
    });
    return;
  }
  run_on_main([this, text = std::move(text), done = std::move(done)] {
    Result written = backend_->clipboard_write_text(text);
    if (done) done(std::move(written));
  });
}

void App::open_url(std::string url, std::function<void(Result)> done) {
  run_on_main([this, url = std::move(url), done = std::move(done)]() mutable {
    backend_->launch_uri(std::move(url), [done = std::move(done)](Result opened) {
      if (done) done(std::move(opened));
    });
  });
}

Result App::open_url_and_wait(std::string url) {
  // Blocks the caller until launch_uri() reports through done, whereas open_url() returns without
  // the outcome.
  auto opened = run_on_main_until<Result>([this, url = std::move(url)](std::function<void(Result)> done) mutable {
    backend_->launch_uri(std::move(url), std::move(done));
  });
  if (!opened) return std::unexpected(opened.error());
  return *opened;
}

void App::pick_folder(std::string_view parent_label, DialogOptions options, DialogDone done) {
  run_on_main([this, parent = std::string(parent_label), options = std::move(options), done = std::move(done)] {
    // Looked up when the task runs; an unknown or closed parent gives the backend a null window.
    auto w = window(parent);
    backend_->pick_folder(w.get(), options, done);
  });
}

// ---- deep links ----

void App::on_open_url(std::function<void(const std::vector<std::string>&)> handler) {
  std::vector<std::string> pending;
  {
    std::lock_guard lock(deep_link_mutex_);
    deep_link_handlers_.push_back(handler);
    // Links that arrived before any handler existed go to the first one registered, and the swap
    // empties the list so that no later handler gets them again. The handler runs after the lock
    // is released, so it may call deep_link_current().
    pending.swap(deep_link_pending_);
  }
  if (!pending.empty()) handler(pending);
}

std::vector<std::string> App::deep_link_current() const {
  std::lock_guard lock(deep_link_mutex_);
  return deep_link_current_;
}

Result App::register_deep_link_schemes() { return {}; }

void App::handle_launch_args(const std::vector<std::string>& args, bool second_instance, const std::string& cwd) {
  std::vector<std::string> urls;
  if (has_plugin("deep-link")) {
    // Starts at 1 because the first argument is the program itself. With {"app", "--quiet",
    // "myapp:open"} and the scheme "myapp", only the last one is taken as a link.
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (scheme_matches(args[i], context_.deep_link_schemes)) urls.push_back(args[i]);
    }
  }
  if (!urls.empty()) {
    std::vector<std::function<void(const std::vector<std::string>&)>> handlers;
    {
      std::lock_guard lock(deep_link_mutex_);
      // The current links are replaced by each launch that brings some, while pending ones add up
      // until a handler is registered. Choosing between handlers and pending under one lock keeps
      // a link from being missed by a handler registered at the same moment.
      deep_link_current_ = urls;
      handlers = deep_link_handlers_;
      if (handlers.empty()) deep_link_pending_.insert(deep_link_pending_.end(), urls.begin(), urls.end());
    }
    for (auto& h : handlers) h(urls);
  }
  // Links are handled for first and later launches alike; the plugin callback is for later ones,
  // and runs after the link handlers.
  if (!second_instance) return;
  for (const auto& p : plugins_) {
    if (p.name == "single-instance" && p.on_second_instance) p.on_second_instance(*this, args, cwd);
  }
}

// ---- page messages ----

void App::handle_page_message(std::string_view label, std::string_view page_uri, std::string_view message,
                              Reply reply) noexcept {
  try {
    if (!bridge::is_app_page(page_uri)) {
      reply.err("the bridge serves only the app's own pages");
      return;
    }
    auto parsed = json::parse_strict(message);
    if (!parsed || !parsed->is_object() || !parsed->contains("cmd") || !(*parsed)["cmd"].is_string()) {
      reply.err("malformed request: expected {\"cmd\": name, \"args\": object}");
      return;
    }
    // The reply moves into the call here, so from now on answers go through call.reply. Missing
    // args become an empty object; a value that is present is passed on with whatever type it has.
    Invocation call{(*parsed)["cmd"].get<std::string>(), Json::object(), std::string(label), std::move(reply)};
    if (auto it = parsed->find("args"); it != parsed->end()) call.payload = std::move(*it);
    try {
      if (call.command.starts_with("plugin:")) {
        handle_plugin_command(label, call.command, call);
        return;
      }
      // The handler returns false for a command it does not know, which is then answered as not
      // found. With no handler set, that holds for each command without the "plugin:" prefix.
      bool handled = invoke_ && invoke_(*this, call);
      if (!handled) call.reply.err("command " + call.command + " not found");
    } catch (const std::exception& e) {
      // Still ours only when the handler failed before taking the call over.
      call.reply.err(e.what());
    }
  } catch (...) {
    // Out of memory or worse: the reply's destructor still answers the page.
  }
}

}  // namespace sayo::host
