// The set-up step: run once by the host on the main thread when its loop starts, after the
// hidden main window exists. It makes AppData and registers it, starts the project tracker's
// first refresh and, for a restored account, the dictionary refresh; wires the deep link,
// chooses the typist for the session, starts the state machine, the output bridge and the
// hotkey task (which chooses the hotkey's facility, binds the chord and then forwards its
// edges: a portal round trip or a desktop's dialog never holds up the main loop), builds the
// tray and makes closing the main window only hide it.
// Also the two callbacks it installs: emit_project_terms_changed and handle_main_window_event.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "audio/recorder.hpp"
#include "commands/app_data.hpp"
#include "commands/run_app.hpp"
#include "host/host.hpp"
#include "hotkey/hotkey.hpp"
#include "paste/text_injector.hpp"
#include "project/tracker.hpp"
#include "runtime/task.hpp"
#include "state/deps.hpp"

namespace sayo::commands {

// The notice of a settings.json that start-up could not use; the body ends with the path the
// file was moved to and a full stop.
inline constexpr std::string_view kSettingsResetTitle = "Settings reset";
inline constexpr std::string_view kSettingsResetBody =
    "Sayo could not read its settings file, so it started with the default settings. The old file is kept at ";
// The sign that a press was not taken because the last dictation is still being worked on.
inline constexpr std::string_view kStillTranscribingTitle = "Still transcribing";
inline constexpr std::string_view kStillTranscribingBody =
    "Sayo is still working on your last dictation. Press again when it is done.";
// Why the user starts signed out although a sign-in is stored.
inline constexpr std::string_view kKeyringLockedTitle = "Signed out";
inline constexpr std::string_view kKeyringLockedBody =
    "Sayo keeps your sign-in in the system keyring, which stayed locked. Sign in again, or unlock the keyring "
    "and restart Sayo.";
// Long enough to read a path.
inline constexpr std::uint32_t kNoticeMs = 12000;

// What set-up takes from the platform. Every member left empty means the real thing; tests
// replace the parts a headless machine lacks.
struct SetupEnv {
  env::Reader env = env::process();
  // The app-data folder (default: paths::app_data_dir of the application's identifier).
  std::function<std::expected<std::filesystem::path, std::string>()> app_data;
  // The global-shortcut facility (default: choose_hotkey for the session).
  std::function<std::shared_ptr<hotkey::ShortcutFacility>()> shortcuts;
  // The text injector (default: pick_injector).
  std::function<std::shared_ptr<paste::TextInjector>()> injector;
  // The microphone (default: the PulseAudio capture).
  audio::StartRecorder start_recorder;
  // The transcription pipeline (default: state::run_pipeline).
  state::PipelineRunner run_pipeline;
  // The tray (default: tray::build).
  std::function<host::Result(host::App&)> tray;
  // Adjusts the tracker's options before it is made (tests: its scanner and clock).
  std::function<void(project::TrackerOptions&)> tracker;
};

// The tasks set-up starts. setup_app drops these handles; tests keep them to stop the engine.
struct StartedTasks {
  std::optional<rt::JoinHandle<std::monostate>> machine;
  std::optional<rt::JoinHandle<std::monostate>> bridge;
  // Binds the hotkey, then forwards its edges; ends at once when nothing could be bound.
  std::optional<rt::JoinHandle<std::monostate>> hotkey;
};

// setup_app's steps, handing the tasks' handles to `started` when given (also when the tray
// fails after the engine started). The error is the tray's: "error encountered during setup
// hook: …".
host::Result run_setup(host::App& app, SetupInputs inputs, SetupEnv env = {}, StartedTasks* started = nullptr);

// The set-up step handed to the host.
host::Result setup_app(host::App& app, SetupInputs inputs, SetupEnv env = {});

// The tracker's change callback: "project-terms-changed" with null to every window.
void emit_project_terms_changed(host::App& app);

// The main window's handler: a close request only hides the window.
void handle_main_window_event(host::Window& window, host::WindowEvent& event);

}  // namespace sayo::commands
