#include "commands/setup.hpp"

#include "audio/capture.hpp"
#include "auth_deep_link/auth_deep_link.hpp"
#include "commands/autostart.hpp"
#include "commands/desktop.hpp"
#include "commands/kept_commands.hpp"
#include "commands/output_bridge.hpp"
#include "commands/toasts.hpp"
#include "log/log.hpp"
#include "paths/paths.hpp"
#include "runtime/broadcast.hpp"
#include "state/commands.hpp"
#include "state/machine.hpp"
#include "state/pipeline.hpp"
#include "terms/dictionary.hpp"
#include "tray/tray.hpp"

namespace sayo::commands {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "sayo_desktop_lib::commands";

// The engine's view of the shared project tracker.
class TrackerView final : public state::ProjectTrackerView {
 public:
  explicit TrackerView(std::shared_ptr<project::ProjectTracker> tracker) : tracker_(std::move(tracker)) {}

  void refresh_if_stale() override { tracker_->refresh_if_stale(); }
  bool enabled() const override { return tracker_->enabled.load(); }
  std::optional<std::vector<state::TermPayload>> active_terms() const override {
    return tracker_->read_active(
        [](const std::optional<project::ProjectTerms>& active) -> std::optional<std::vector<state::TermPayload>> {
          if (!active) return std::nullopt;
          std::vector<state::TermPayload> terms;
          terms.reserve(active->terms.size());
          for (const auto& term : active->terms) terms.push_back({term.written_form, term.spoken_forms});
          return terms;
        });
  }

 private:
  std::shared_ptr<project::ProjectTracker> tracker_;
};

// What a desktop's keyboard settings run for the hotkey: this executable with --toggle.
std::string toggle_command(const Autostart& where) {
  std::string exe = where.executable.empty() ? std::string("sayo") : where.executable.string();
  if (exe.find_first_of(" \t'\"") != std::string::npos) exe = "\"" + exe + "\"";
  return exe + " --toggle";
}

// The stored sign-in's outcome, whenever it comes: its token for the client and its account,
// unless a sign-in came first; then the dictionary refresh of a restored account. A keyring
// that stayed locked is the one reason for being signed out the user cannot see: it is told.
void apply_restore(host::App& app, const AppData& data, api::RestoredSignIn restored, bool late) {
  bool signed_in_meanwhile = false;
  // The restored token's digest, which names the recordings kept while it was the one in use.
  std::optional<std::string> digest;
  if (restored.client.token) digest = state::token_digest(*restored.client.token);
  {
    std::lock_guard lock(data.api->mutex);
    signed_in_meanwhile = data.api->client.token.has_value();
    if (!signed_in_meanwhile) data.api->client.token = std::move(restored.client.token);
  }
  const bool restored_account = !signed_in_meanwhile && restored.account;
  // Before the account shows: a page that sees it finds its recordings its own.
  if (data.kept) {
    data.kept->restore_ended(signed_in_meanwhile ? std::nullopt : digest);
    if (restored_account && digest) (void)data.kept->assign_account(restored.account->user.id, *digest);
  }
  data.account->end_restore(signed_in_meanwhile ? std::nullopt : restored.account);
  if (restored_account) {
    if (late) (void)app.emit(api::kAccountUpdated, api::account_payload(data.account->get()));
    (void)rt::spawn([api = data.api, path = data.terms_cache_path] { terms::refresh_terms_at_start(api, path); });
  }
  if (restored.keyring_locked && !signed_in_meanwhile) {
    post_toast(app, ToastLevel::error, std::string(kKeyringLockedTitle), std::string(kKeyringLockedBody), kNoticeMs);
  }
}

// The hotkey's task: chooses the facility (a portal round trip in a Wayland session), binds the
// start-up chord and, when that worked, forwards the edges to the state machine until the
// controller goes. The main loop never waits for any of it.
void start_hotkey(host::App& app, AppData& data, const SetupInputs& inputs, const SetupEnv& env,
                  StartedTasks& started) {
  auto [hotkey_tx, hotkey_rx] = rt::unbounded_channel<state::HotkeyEvent>();
  started.hotkey = rt::spawn([&app, chord = inputs.settings.record_hotkey, desktop = data.desktop, cell = data.hotkey,
                              machine = data.state_events, make = env.shortcuts, reader = env.env,
                              tx = std::move(hotkey_tx), rx = std::move(hotkey_rx)]() mutable {
    log::info(kTarget, "registering global hotkey", {{"chord", chord}});
    HotkeyChoice choice;
    if (make) choice = {desktop->session().wayland() ? HotkeyPath::portal : HotkeyPath::x11, make()};
    else choice = choose_hotkey(*desktop, reader);
    desktop->set_hotkey(choice.path);
    finish_typing(*desktop, app);
    log_desktop_paths(*desktop);
    if (!choice.facility) {
      log::info(kTarget, "the hotkey is bound in the desktop's keyboard settings",
                {{"command", desktop->toggle_command()}});
      return;
    }
    auto controller = std::make_shared<hotkey::HotkeyController>(std::move(choice.facility), std::move(tx));
    if (auto bound = controller->rebind(chord); !bound) {
      // Discarded: no hotkey this run, since update_settings rebinds only a held controller.
      log::error(kTarget, "failed to register global hotkey", {{"err", bound.error()}});
      return;
    }
    log::info(kTarget, "global hotkey registered");
    cell->set(std::move(controller));
    hotkey::forward_hotkey_events(std::move(rx), std::move(machine),
                                  [desktop](state::HotkeyEdge edge) { desktop->note_hotkey(edge); });
  });
}

}  // namespace

void emit_project_terms_changed(host::App& app) { (void)app.emit(kProjectTermsChanged, nullptr); }

void handle_main_window_event(host::Window& window, host::WindowEvent& event) {
  if (event.kind != host::WindowEventKind::close_requested) return;
  event.prevent_close = true;
  (void)window.hide();
}

host::Result run_setup(host::App& app, SetupInputs inputs, SetupEnv env, StartedTasks* tasks) {
  log::trace(kTarget, "start-up", {{"step", "set-up started"}});
  StartedTasks unused;
  StartedTasks& started = tasks ? *tasks : unused;
  const auto& identifier = app.context().identifier;
  const paths::Inputs where{.env = env.env};
  auto app_data = env.app_data ? env.app_data() : paths::app_data_dir(identifier, where);

  // 1. The recordings' temporary folder, emptied of what an earlier run left: copies of chunks
  //    only, since every recording is in "kept" beside it from its upload on (one left by a run
  //    that died shows there as interrupted). Nothing sweeps "kept".
  fs::path tmp_dir = paths::data_folder(app_data, paths::kTmpFolder, where);
  std::error_code ignored;
  fs::create_directories(tmp_dir, ignored);
  (void)state::sweep_tmp(tmp_dir);
  auto kept = std::make_shared<state::KeptRecordings>(paths::data_folder(app_data, paths::kKeptFolder, where));
  // Its limits apply from the start. Pruned here, before anything listens: a background prune
  // would announce its change to an application that may be gone by then.
  kept->prune();

  // 2-3. The device name and the shared cells; levels sent while nobody listens are dropped.
  std::string device = device_name(env.env);
  auto hotkey_cell = std::make_shared<HotkeyCell>();
  auto [levels, first_receiver] = rt::broadcast<float>(128);
  { auto dropped = std::move(first_receiver); }
  auto transcript = std::make_shared<TranscriptCell>();
  auto toast = std::make_shared<ToastCell>();
  auto account = std::make_shared<api::AccountSlot>();
  account->account = inputs.account;

  // 4-7. The project tracker: the change callback before the first refresh, the notice after
  // it, so a first scan that beats the notice marks the project notified without one.
  project::TrackerOptions options;
  options.cache_dir = paths::data_folder(app_data, paths::kProjectsFolder, where);
  if (inputs.settings.project_dir) options.project_dir = fs::path(*inputs.settings.project_dir);
  options.enabled = inputs.settings.project_scan_enabled;
  options.deep_enabled = inputs.settings.deep_scan_enabled;
  if (env.tracker) env.tracker(options);
  auto tracker = project::ProjectTracker::create(std::move(options));
  tracker->set_on_changed([&app] { emit_project_terms_changed(app); });
  tracker->refresh_if_stale();
  tracker->set_notifier([&app](const project::ProjectTerms& terms) { show_project_notice(app, terms); });

  // 8. AppData.
  auto settings = std::make_shared<api::SettingsSlot>();
  settings->settings = inputs.settings;
  auto data = std::make_shared<AppData>(AppData{
      inputs.api,
      inputs.credentials,
      settings,
      inputs.settings_file,
      account,
      inputs.events,
      hotkey_cell,
      tmp_dir,
      device,
      levels,
      transcript,
      toast,
      tracker,
      terms::terms_cache_path_beside(inputs.settings_file),
  });
  data->kept = kept;
  announce_kept_changes(app, *data);
  // 8a. Start at login follows the stored choice, whatever an earlier run left behind.
  data->autostart = locate_autostart(identifier, env.env);
  if (auto synced = apply_autostart(*data->autostart, inputs.settings.autostart); !synced)
    log::warn(kTarget, "login entry not updated", {{"err", synced.error()}});
  // 8b. The session's display system, which the typist and the hotkey are chosen for.
  data->desktop = std::make_shared<DesktopSession>(display::detect_session(env.env), inputs.settings_file,
                                                   toggle_command(*data->autostart));
  app.manage(data);
  // The tray's Pause and Resume reach the state machine through its channel alone.
  app.manage(std::make_shared<rt::Sender<state::StateEvent>>(data->state_events));

  // 9. A restored account refreshes the dictionary cache once, in the background; a failure
  //    only shows in the log at DEBUG. A restore still under way (a keyring waiting on its
  //    unlock prompt) does this when it ends; get_account waits for it meanwhile.
  if (inputs.restore) {
    data->account->begin_restore();
    kept->restore_begun();
    inputs.restore->on_done([&app, data](api::RestoredSignIn restored, bool late) {
      apply_restore(app, *data, std::move(restored), late);
    });
  } else if (inputs.account) {
    (void)rt::spawn([api = data->api, path = data->terms_cache_path] { terms::refresh_terms_at_start(api, path); });
  }

  // 10. The browser sign-in's return link.
  auth_deep_link::wire(app);

  // 11-12. The engine's dependencies; model and input device apply from the next start.
  auto deps = std::make_shared<state::Deps>();
  deps->tmp_dir = tmp_dir;
  deps->model = inputs.settings.model;
  deps->input_device = inputs.settings.input_device;
  deps->api = inputs.api;
  deps->credentials = inputs.credentials;
  if (env.injector) {
    deps->injector = env.injector();
    data->desktop->set_typing("x11");
  } else {
    deps->injector = choose_typing(*data->desktop).injector;
  }
  deps->levels = levels;
  deps->project = std::make_shared<TrackerView>(tracker);
  deps->kept = kept;
  deps->account = data->account;
  deps->on_busy_press = [&app] {
    post_toast(app, ToastLevel::info, std::string(kStillTranscribingTitle), std::string(kStillTranscribingBody));
  };
  deps->start_recorder = env.start_recorder ? env.start_recorder : audio::StartRecorder(audio::start_recorder);
  deps->run_pipeline = env.run_pipeline ? env.run_pipeline
                                        : state::PipelineRunner([](state::PipelineInput input) {
                                            state::run_pipeline(std::move(input));
                                          });

  // 13. The state machine; it holds the only StateOutput sender, so the bridge ends with it.
  state::StateMachine machine(std::move(deps), std::move(inputs.outputs), std::move(inputs.event_receiver),
                              inputs.events);
  started.machine = rt::spawn([machine = std::move(machine)]() mutable { std::move(machine).run(); });

  // 14. The output bridge.
  started.bridge = rt::spawn([&app, outputs = std::move(inputs.output_receiver)]() mutable {
    forward_state_outputs(app, std::move(outputs));
  });

  // 15. The global hotkey and its forwarder, on a task of their own.
  start_hotkey(app, *data, inputs, env, started);

  // 16. The tray, the only source of a set-up error. The main window's page loads once the
  //     icon's registration is over: its first load holds the main thread for a while.
  auto tray = env.tray ? env.tray(app)
                       : tray::build(app, paths::data_folder(app_data, paths::kIconsFolder, where),
                                     [&app] { app.load_pages(); }, data->desktop->session().desktop_bus);
  if (!tray) return std::unexpected("error encountered during setup hook: " + tray.error());
  if (env.tray) app.load_pages();

  // 17. Closing the main window only hides it.
  if (auto main = app.window("main")) main->on_event(handle_main_window_event);

  // What start-up could not keep as it was, told once.
  if (inputs.settings_set_aside) {
    post_toast(app, ToastLevel::error, std::string(kSettingsResetTitle),
               std::string(kSettingsResetBody) + inputs.settings_set_aside->string() + ".", kNoticeMs);
  }
  log::trace(kTarget, "start-up", {{"step", "set-up done"}});
  return {};
}

host::Result setup_app(host::App& app, SetupInputs inputs, SetupEnv env) {
  return run_setup(app, std::move(inputs), std::move(env));
}

}  // namespace sayo::commands
