// Test support for the shell: a headless application with the system's command registry, a
// private folder, the shared state made the way set-up makes it, a recorder of every emitted
// event, and fakes for the parts a headless machine lacks (global shortcuts, typing).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "scoped_env.hpp"
#include "temp_dir.hpp"
#include "commands/app_data.hpp"
#include "commands/registry.hpp"
#include "commands/setup.hpp"
#include "credentials/credentials.hpp"
#include "host/headless_app.hpp"
#include "hotkey/hotkey.hpp"
#include "json/strict.hpp"
#include "paste/text_injector.hpp"
#include "runtime/broadcast.hpp"
#include "tray/tray.hpp"

namespace sayo::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using ::sayo::test::TempDir;
using ::sayo::test::read_file;
inline void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// An environment of our own, so tests never read the machine's.
inline env::Reader env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Every event the application emitted, in order, as native listeners see them.
class EventLog {
 public:
  explicit EventLog(host::App& app) : app_(app) {
    id_ = app.listen_any([this](const host::EmittedEvent& e) {
      std::lock_guard lock(mutex_);
      events_.push_back(e);
      for (auto& hook : hooks_) hook(e);
    });
  }
  // Work the app still runs after the test (outputs the bridge posted to the main loop) must
  // not reach a log that is gone.
  ~EventLog() { app_.unlisten(id_); }
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;
  std::vector<host::EmittedEvent> all() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : all()) out.push_back(e.event);
    return out;
  }
  std::vector<host::Json> payloads(std::string_view name) const {
    std::vector<host::Json> out;
    for (const auto& e : all())
      if (e.event == name) out.push_back(e.payload);
    return out;
  }
  std::size_t count(std::string_view name) const { return payloads(name).size(); }
  // Runs on the emitting thread for every later event.
  void on_event(std::function<void(const host::EmittedEvent&)> hook) {
    std::lock_guard lock(mutex_);
    hooks_.push_back(std::move(hook));
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  host::App& app_;
  host::App::ListenerId id_{};
  mutable std::mutex mutex_;
  std::vector<host::EmittedEvent> events_;
  std::vector<std::function<void(const host::EmittedEvent&)>> hooks_;
};

// The global-shortcut facility: records bindings, may refuse them, and presses on request.
class FakeShortcuts : public hotkey::ShortcutFacility {
 public:
  std::expected<void, std::string> register_shortcut(const hotkey::Chord& chord, hotkey::ShortcutHandler handler) override {
    if (hold.valid()) hold.wait();  // a desktop that takes its time (a dialog, a slow portal)
    std::lock_guard lock(mutex);
    registered.push_back(chord.key);
    if (refuse) return std::unexpected(std::string("the chord is taken"));
    this->handler = std::move(handler);
    return {};
  }
  std::expected<void, std::string> unregister_shortcut(const hotkey::Chord&) override {
    std::lock_guard lock(mutex);
    handler = nullptr;
    return {};
  }
  void press() {
    hotkey::ShortcutHandler h;
    {
      std::lock_guard lock(mutex);
      h = handler;
    }
    if (h) {
      h(state::HotkeyEdge::pressed);
      h(state::HotkeyEdge::released);
    }
  }
  std::vector<std::string> keys() {
    std::lock_guard lock(mutex);
    return registered;
  }

  std::mutex mutex;
  std::shared_future<void> hold;  // registration waits for it when set
  bool refuse = false;
  std::vector<std::string> registered;
  hotkey::ShortcutHandler handler;
};

class FakeInjector : public paste::TextInjector {
 public:
  std::expected<state::InjectorKind, std::string> inject(const std::string&) override {
    return state::InjectorKind::direct;
  }
};

class IdleRecorder : public audio::Recorder {
 public:
  // `age`: how long ago the recording counts as started (long enough to be transcribed).
  explicit IdleRecorder(std::chrono::steady_clock::duration age = {}) : start_(std::chrono::steady_clock::now() - age) {}
  std::chrono::steady_clock::time_point started_at() const override { return start_; }
  std::expected<audio::StreamEncoder, audio::Error> stop() override { return audio::StreamEncoder(16000, 1); }
  void cancel() noexcept override {}

 private:
  std::chrono::steady_clock::time_point start_;
};

// A headless application answering the system's commands, started, with no set-up of its own.
// Work that other threads posted to the main loop for it runs before it goes.
struct ShellApp : HeadlessApp {
  explicit ShellApp(HeadlessApp h) : HeadlessApp(std::move(h)) {}
  ShellApp(ShellApp&&) = default;
  ~ShellApp() {
    if (app) host::headless::pump();
  }
};

inline ShellApp shell_app() {
  auto builder = all_plugins();
  builder.invoke_handler(commands::dispatch_command);
  return ShellApp(start_app(std::move(builder)));
}

// The set-up inputs start-up would hand over, with the client pointed at a closed port.
inline commands::SetupInputs setup_inputs(const fs::path& dir, settings::Settings settings = {}) {
  auto [events, event_rx] = rt::unbounded_channel<state::StateEvent>();
  auto [outputs, output_rx] = rt::unbounded_channel<state::StateOutput>();
  auto client = api::SayoApiClient::create("http://127.0.0.1:9");
  client.token = "stored-token";
  return commands::SetupInputs{std::move(settings),
                               dir / "config" / "settings.json",
                               std::nullopt,
                               nullptr,
                               std::make_shared<api::ApiCell>(std::move(client)),
                               std::make_shared<credentials::MemoryStore>(),
                               std::move(events),
                               std::move(event_rx),
                               std::move(outputs),
                               std::move(output_rx)};
}

// A set-up environment without display, bus or microphone.
inline commands::SetupEnv setup_env(const fs::path& dir, std::shared_ptr<FakeShortcuts> shortcuts) {
  commands::SetupEnv env;
  env.env = env_of({{"XDG_DATA_HOME", (dir / "data").string()},
                    {"XDG_CONFIG_HOME", (dir / "config").string()},
                    {"XDG_RUNTIME_DIR", (dir / "runtime").string()},
                    {"USER", "ada"},
                    {"HOSTNAME", "lab"}});
  env.shortcuts = [shortcuts] { return shortcuts; };
  env.injector = [] { return std::make_shared<FakeInjector>(); };
  env.start_recorder = [](std::optional<std::string>, std::optional<audio::LevelSender>, audio::CaptureFailure)
      -> std::expected<std::unique_ptr<audio::Recorder>, audio::Error> { return std::make_unique<IdleRecorder>(); };
  env.run_pipeline = [](state::PipelineInput input) { input.report(state::AppState::idle); };
  env.tray = [](host::App& app) -> host::Result {
    // The tray's model without the session bus.
    auto image = tray::decode_png(tray::mark_png(tray::Mark::plain));
    if (!image) return std::unexpected(image.error());
    tray::add(app, std::make_shared<tray::TrayIcon>(std::string(tray::kTrayId), *image, tray::sayo_menu(),
                                                    tray::handle_tray_menu, tray::handle_tray_click));
    return {};
  };
  return env;
}

// The hotkey's task binds while a set-up test goes on: waits until it has settled (bound and
// forwarding, or ended), so the test's end (its log capture, the process) never comes under it.
inline void settle_hotkey(commands::StartedTasks& tasks, const std::shared_ptr<commands::AppData>& data) {
  host::headless::pump_until(
      [&] { return !tasks.hotkey || tasks.hotkey->is_finished() || (data && data->hotkey->get()); });
}

// AppData as set-up makes it, without starting anything: for tests of single commands.
struct SharedState {
  std::shared_ptr<commands::AppData> data;
  rt::Receiver<state::StateEvent> events;
};

inline SharedState app_data(host::App& app, const fs::path& dir, std::shared_ptr<hotkey::HotkeyController> hotkey = {},
                            settings::Settings settings = {}) {
  auto [events, event_rx] = rt::unbounded_channel<state::StateEvent>();
  auto [levels, level_rx] = rt::broadcast<float>(128);
  auto slot = std::make_shared<api::SettingsSlot>();
  slot->settings = std::move(settings);
  auto client = api::SayoApiClient::create("http://127.0.0.1:9");
  client.token = "stored-token";
  project::TrackerOptions options;
  options.cache_dir = dir / "projects";
  auto data = std::make_shared<commands::AppData>(commands::AppData{
      std::make_shared<api::ApiCell>(std::move(client)),
      std::make_shared<credentials::MemoryStore>(),
      slot,
      dir / "config" / "settings.json",
      std::make_shared<api::AccountSlot>(),
      std::move(events),
      std::make_shared<commands::HotkeyCell>(),
      dir / "tmp",
      "ada on lab",
      levels,
      std::make_shared<commands::TranscriptCell>(),
      std::make_shared<commands::ToastCell>(),
      project::ProjectTracker::create(std::move(options)),
      dir / "config" / "terms.json",
  });
  data->hotkey->set(std::move(hotkey));
  app.manage(data);
  app.manage(std::make_shared<rt::Sender<state::StateEvent>>(data->state_events));
  return {std::move(data), std::move(event_rx)};
}

// The keys of a JSON object's text, in the order they were written.
inline std::vector<std::string> keys_in_order(std::string_view text) {
  auto value = json::parse_strict_ordered(text);
  EXPECT_TRUE(value && value->is_object()) << text;
  std::vector<std::string> keys;
  if (value && value->is_object())
    for (const auto& item : value->items()) keys.push_back(item.key());
  return keys;
}

// The answer's value as the page got it, for checking key order.
inline std::string answer_value_text(const host::headless::Answer& a) {
  auto envelope = a.wait_text();
  EXPECT_TRUE(envelope.has_value()) << "no answer";
  std::string text = envelope.value_or("");
  constexpr std::string_view head = R"({"ok":true,"value":)";
  EXPECT_TRUE(text.starts_with(head) && text.ends_with('}')) << text;
  if (!text.starts_with(head) || text.size() < head.size() + 1) return {};
  return std::string(text.substr(head.size(), text.size() - head.size() - 1));
}

// The payload texts of every `event` the page of `label` took, in order.
inline std::vector<std::string> event_texts(const HeadlessApp& h, std::string_view label, std::string_view event) {
  host::headless::pump();
  std::vector<std::string> out;
  if (auto record = h.probe->window(label))
    for (const auto& e : record->events)
      if (e.event == event) out.push_back(e.text);
  return out;
}

// The calls made on a window so far (empty when it does not exist).
inline std::vector<std::string> calls_of(const HeadlessApp& h, std::string_view label) {
  auto record = h.probe->window(label);
  return record ? record->calls : std::vector<std::string>{};
}

inline std::size_t count_of(const std::vector<std::string>& calls, std::string_view call) {
  return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
}

}  // namespace sayo::test
