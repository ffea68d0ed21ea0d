/*
 * Simulates the platform in memory: the App drives windows, clipboard, launches and dialogs
 * through the backend interface, and each call edits or appends to records in a shared Probe
 * instead of touching a display. The Probe's owner reads those records, presets failures and
 * answers, and plays the page's part by posting messages and load reports to the App. One mutex in
 * the Probe guards the records; calls into the App and completion callbacks happen after it is
 * released, because they may come back here and lock it again. GLib's main loop is real, so
 * deferred answers arrive when it runs or is pumped.
 */
#include "host/headless.hpp"

#include <glib.h>

#include <thread>

#include "host/bridge.hpp"

namespace sayo::host::headless {

// Holds no window state of its own: everything lives in the Probe's record under this label, which
// create_window() must have stored first. After destroy() the record is gone, so show(),
// is_visible() and the other calls that use at() would throw std::out_of_range.
class HeadlessWindow : public WindowBackend {
 public:
  HeadlessWindow(App& app, std::shared_ptr<Probe> probe, std::string label)
      : app_(app), probe_(std::move(probe)), label_(std::move(label)) {}

  Result show() override {
    return update("show", [](WindowRecord& r) { r.visible = true; });
  }
  Result hide() override {
    return update("hide", [](WindowRecord& r) {
      r.visible = false;
      // A hidden window cannot keep the focus; show() does not give it back, set_focus() does.
      r.focused = false;
    });
  }
  Result set_focus() override {
    return update("set_focus", [](WindowRecord& r) {
      r.visible = true;
      // With accept_focus false the window becomes visible but stays unfocused.
      r.focused = r.config.accept_focus;
    });
  }
  Result unminimize() override {
    return update("unminimize", [](WindowRecord& r) { r.minimized = false; });
  }
  Result start_dragging() override {
    return update("start_dragging", [](WindowRecord&) {});
  }
  Result set_position(double x, double y) override {
    return update("set_position", [x, y](WindowRecord& r) {
      r.x = x;
      r.y = y;
    });
  }
  Result set_size(double width, double height) override {
    return update("set_size", [width, height](WindowRecord& r) {
      r.width = width;
      r.height = height;
    });
  }
  Result center() override {
    // Only the call's name is recorded; x and y keep their values, since no centred position is
    // worked out.
    return update("center", [](WindowRecord&) {});
  }
  bool is_visible() override {
    std::lock_guard lock(probe_->mutex_);
    return probe_->windows_.at(label_).visible;
  }
  void send(Delivery delivery) override {
    bool taken = false;
    {
      std::lock_guard lock(probe_->mutex_);
      // A lookup with find() rather than at(), so a delivery to a window already destroyed reports
      // false instead of throwing.
      if (auto it = probe_->windows_.find(label_); it != probe_->windows_.end()) taken = take(it->second, delivery);
    }
    // Outside the lock, so the callback may send again or read the Probe without deadlocking.
    if (delivery.done) delivery.done(taken);
  }
  // The simulated page is there from the start.
  std::optional<std::string> shown_page() const override {
    std::lock_guard lock(probe_->mutex_);
    auto it = probe_->windows_.find(label_);
    if (it == probe_->windows_.end() || !it->second.ready) return std::nullopt;
    return it->second.uri;
  }
  void destroy() override {
    {
      std::lock_guard lock(probe_->mutex_);
      probe_->windows_.erase(label_);
      probe_->destroyed_.push_back(label_);
    }
    // Comes after the record is erased and the lock released: whatever the App does in response
    // finds the window gone and can lock the Probe.
    app_.window_destroyed(label_);
  }

 private:
  // The simulated page: it takes every event, and a channel value when it knows the channel.
  static bool take(WindowRecord& record, const Delivery& delivery) {
    // Needs the Probe's mutex held by the caller. An event is stored both parsed and as raw text,
    // since the text also shows the order of keys. For channels, with known ids {3}, a value for 3
    // is stored and answers true, while one for 4 answers false and stores nothing.
    if (delivery.kind == Delivery::Kind::event) {
      record.events.push_back(PageEvent{delivery.name, Json::parse(delivery.payload), delivery.payload});
      return true;
    }
    if (!record.known_channels.contains(delivery.channel)) return false;
    record.channel_values.emplace_back(delivery.channel, Json::parse(delivery.payload));
    return true;
  }

  template <typename F>
  Result update(const char* call, F&& f) {
    std::lock_guard lock(probe_->mutex_);
    auto& record = probe_->windows_.at(label_);
    record.calls.emplace_back(call);
    f(record);
    return {};
  }

  App& app_;
  std::shared_ptr<Probe> probe_;
  std::string label_;
};

class HeadlessBackend : public Backend {
 public:
  explicit HeadlessBackend(std::shared_ptr<Probe> probe) : probe_(std::move(probe)) {}
  ~HeadlessBackend() override {
    if (loop_) g_main_loop_unref(loop_);
  }

  std::expected<Launch, std::string> build(App& app, bool) override {
    std::lock_guard lock(probe_->mutex_);
    // Kept for the Probe, whose post(), set_page() and lose_page() call the App through this
    // pointer; they need build() to have run.
    probe_->app_ = &app;
    return Launch::primary;
  }

  void run(App& app) override {
    loop_ = g_main_loop_new(nullptr, FALSE);
    // Queued rather than called directly, so start() runs inside the loop. A quit() made during
    // start() then ends the running loop; made before g_main_loop_run() it would have been lost,
    // because that call marks the loop as running.
    defer_on_main([&app] {
      if (auto started = app.start(); !started) sayo::fatal(started.error());
    });
    g_main_loop_run(loop_);
  }

  void quit() override {
    {
      std::lock_guard lock(probe_->mutex_);
      probe_->quit_ = true;
    }
    // Before run() there is no loop, and only the flag is set.
    if (loop_) g_main_loop_quit(loop_);
  }

  std::expected<std::unique_ptr<WindowBackend>, std::string> create_window(App& app, Window& window) override {
    const auto& config = window.config();
    {
      std::lock_guard lock(probe_->mutex_);
      WindowRecord record;
      record.config = config;
      record.width = config.width;
      record.height = config.height;
      if (config.position) {
        record.x = (*config.position)[0];
        record.y = (*config.position)[1];
      }
      record.uri = bridge::page_url(config.url);
      // Assignment replaces any record left under the same label, so a reused label starts with
      // empty events and calls.
      probe_->windows_[config.label] = std::move(record);
    }
    return std::make_unique<HeadlessWindow>(app, probe_, config.label);
  }

  std::optional<Monitor> primary_monitor() override {
    std::lock_guard lock(probe_->mutex_);
    return probe_->monitor_;
  }

  Result clipboard_write_text(std::string_view text) override {
    std::lock_guard lock(probe_->mutex_);
    if (probe_->clipboard_fails_) return std::unexpected(std::string("the clipboard is not available"));
    probe_->clipboard_.emplace_back(text);
    return {};
  }

  void launch_uri(std::string uri, std::function<void(Result)> done) override {
    Result outcome;
    {
      std::lock_guard lock(probe_->mutex_);
      // Recorded before the failure check, so failed attempts are listed too. The outcome is fixed
      // here; a later fail_launches() does not alter it.
      probe_->opened_.push_back(uri);
      if (probe_->launch_fails_) outcome = std::unexpected("no handler for " + uri);
    }
    // A real launch reports from a later turn of the loop.
    defer_on_main([done = std::move(done), outcome] { done(outcome); });
  }

  void pick_folder(Window*, const DialogOptions& options, DialogDone done) override {
    std::optional<std::vector<std::string>> answer;
    {
      std::lock_guard lock(probe_->mutex_);
      probe_->dialogs_.push_back(options);
      // Copied at the time of the call, so changing the preset answer afterwards affects later
      // dialogs only. An empty optional means cancelled.
      answer = probe_->dialog_answer_;
    }
    // A real dialog answers from a later turn of the loop.
    defer_on_main([done = std::move(done), answer = std::move(answer)] { done(answer); });
  }

 private:
  std::shared_ptr<Probe> probe_;
  GMainLoop* loop_ = nullptr;
};

namespace {

// Shares the slot with the Answer, so a reply that comes after the Answer is gone still has
// somewhere to go. Envelopes are appended, not overwritten, which lets answers() reveal a request
// answered more than once.
class SlotSink : public ReplySink {
 public:
  explicit SlotSink(std::shared_ptr<Answer::Slot> slot) : slot_(std::move(slot)) {}
  void send(std::string envelope) noexcept override {
    std::lock_guard lock(slot_->mutex);
    slot_->envelopes.push_back(std::move(envelope));
  }

 private:
  std::shared_ptr<Answer::Slot> slot_;
};

}  // namespace

std::optional<Json> Answer::wait(std::chrono::milliseconds timeout) const {
  auto text = wait_text(timeout);
  if (!text) return std::nullopt;
  return Json::parse(*text);
}

std::optional<std::string> Answer::wait_text(std::chrono::milliseconds timeout) const {
  // Must run before the lock is taken: the predicate locks the slot itself, and so does the sink
  // when a pumped callback replies.
  pump_until([&] { return answers() > 0; }, timeout);
  std::lock_guard lock(slot_->mutex);
  if (slot_->envelopes.empty()) return std::nullopt;
  // The envelope stays in the slot, so waiting again returns the same first answer.
  return slot_->envelopes.front();
}

int Answer::answers() const {
  std::lock_guard lock(slot_->mutex);
  return static_cast<int>(slot_->envelopes.size());
}

Answer Probe::post(std::string_view label, std::string_view message) {
  auto slot = std::make_shared<Answer::Slot>();
  std::string uri;
  App* app;
  {
    std::lock_guard lock(mutex_);
    app = app_;
    // An unknown label leaves the address empty, and the message is still posted.
    if (auto w = windows_.find(label); w != windows_.end()) uri = w->second.uri;
  }
  // On the main thread this runs at once, so the answer may be there before post() returns;
  // elsewhere it waits for the loop. The views are copied into strings because the caller's text
  // may be gone by then.
  run_on_main([app, label = std::string(label), uri, message = std::string(message), slot] {
    app->handle_page_message(label, uri, message, Reply(std::make_unique<SlotSink>(slot)));
  });
  return Answer(slot);
}

Answer Probe::invoke(std::string_view label, std::string_view cmd, const Json& args) {
  Json message = {{"cmd", std::string(cmd)}, {"args", args}};
  return post(label, message.dump());
}

std::optional<WindowRecord> Probe::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> Probe::destroyed() const {
  std::lock_guard lock(mutex_);
  return destroyed_;
}

void Probe::set_page(std::string_view label, std::string uri, bool ready) {
  App* app;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    // The record changes before the App hears of it, so shown_page() already gives the new
    // address, or nothing while ready is false, when the App's handler asks.
    it->second.uri = uri;
    it->second.ready = ready;
    app = app_;
  }
  run_on_main([app, label = std::string(label), uri = std::move(uri), ready] {
    if (ready) app->page_loaded(label, uri);
    else app->page_loading(label, uri);
  });
}

void Probe::lose_page(std::string_view label) {
  App* app;
  {
    std::lock_guard lock(mutex_);
    app = app_;
  }
  // Reports the loss to the App alone; the record keeps its address and ready flag until
  // set_page() changes them.
  run_on_main([app, label = std::string(label)] { app->page_lost(label); });
}

void Probe::fail_launches(bool fail) {
  std::lock_guard lock(mutex_);
  launch_fails_ = fail;
}

void Probe::page_knows_channel(std::string_view label, std::uint32_t id, bool known) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  if (known) it->second.known_channels.insert(id);
  else it->second.known_channels.erase(id);
}

std::vector<std::string> Probe::clipboard() const {
  std::lock_guard lock(mutex_);
  return clipboard_;
}

std::vector<std::string> Probe::opened_urls() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::vector<DialogOptions> Probe::dialogs() const {
  std::lock_guard lock(mutex_);
  return dialogs_;
}

void Probe::answer_dialogs_with(std::optional<std::vector<std::string>> picked) {
  std::lock_guard lock(mutex_);
  dialog_answer_ = std::move(picked);
}

void Probe::set_monitor(std::optional<Monitor> monitor) {
  std::lock_guard lock(mutex_);
  monitor_ = monitor;
}

void Probe::fail_clipboard(bool fail) {
  std::lock_guard lock(mutex_);
  clipboard_fails_ = fail;
}

bool Probe::quit_called() const {
  std::lock_guard lock(mutex_);
  return quit_;
}

Made make_backend() {
  auto probe = std::make_shared<Probe>();
  // Both halves share one Probe, so its records stay readable after the backend is destroyed.
  return Made{std::make_unique<HeadlessBackend>(probe), probe};
}

void pump() {
  // Stops at the first turn that dispatches nothing. The limit of 100 turns keeps a source that
  // requeues itself from holding the caller forever.
  for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the deadline, so a timeout of 0 still succeeds if it already
  // holds, and otherwise fails without running the loop. The deadline is checked between turns, so
  // a slow callback can overrun it.
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Sleeps only when nothing was dispatched, so queued work drains at full speed and an idle
    // wait does not spin.
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace sayo::host::headless
