// The shared application state: AppData, made once by the set-up step, registered as managed
// state and handed to the commands under the argument name "data"; and the device name it
// holds. Its folders are worked out by paths/paths.hpp.
//
// Every field is set once and never replaced; the cells behind locks change. The locks are
// plain read-write locks held only to copy or replace a value (the settings' write lock also
// across a save); the client cell is the only one locked across a request. Any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "api/client.hpp"
#include "api/session.hpp"
#include "audio/recorder.hpp"
#include "commands/toasts.hpp"
#include "credentials/credentials.hpp"
#include "hotkey/hotkey.hpp"
#include "lib/env.hpp"
#include "project/tracker.hpp"
#include "runtime/channel.hpp"
#include "state/events.hpp"
#include "state/kept.hpp"

namespace sayo::host {
class App;
}

namespace sayo::commands {

class DesktopSession;  // commands/desktop.hpp

// A value behind a read-write lock.
template <typename T>
struct Guarded {
  mutable std::shared_mutex lock;
  T value{};

  T get() const {
    std::shared_lock guard(lock);
    return value;
  }
  void set(T next) {
    std::unique_lock guard(lock);
    value = std::move(next);
  }
};

// The hotkey controller, present only when the start-up binding succeeded (set by the start-up
// task once the facility has answered).
using HotkeyCell = Guarded<std::shared_ptr<hotkey::HotkeyController>>;
using TranscriptCell = Guarded<std::optional<std::string>>;
using ToastCell = Guarded<std::optional<ToastPayload>>;

// Where start at login keeps its desktop entry (commands/autostart.hpp).
struct Autostart {
  std::filesystem::path entry;       // the desktop entry; empty when it cannot be placed
  std::filesystem::path executable;  // what the entry starts
  std::string unavailable;           // why there is no entry path or executable
};

struct AppData {
  api::SharedApi api;                                  // the same cell as Deps::api
  credentials::SharedStore credentials;
  std::shared_ptr<api::SettingsSlot> settings;         // the live settings
  std::filesystem::path settings_file;                 // settings.json
  std::shared_ptr<api::AccountSlot> account;           // the signed-in account
  rt::Sender<state::StateEvent> state_events;          // into the state machine
  std::shared_ptr<HotkeyCell> hotkey;
  std::filesystem::path tmp_dir;                       // the recordings' temporary folder
  std::string device_name;                             // sent with sign-in requests
  audio::LevelSender levels;                           // the input-level broadcast
  std::shared_ptr<TranscriptCell> latest_transcript;
  std::shared_ptr<ToastCell> latest_toast;
  std::shared_ptr<project::ProjectTracker> project;    // the same tracker as Deps::project
  std::filesystem::path terms_cache_path;              // terms.json
  // The login entry that update_settings keeps in line with `autostart`; none: not managed
  // (tests of other commands).
  std::optional<Autostart> autostart{};
  // The recordings kept after a failed upload (the same store as Deps::kept); none: nothing is
  // kept (tests of other commands).
  std::shared_ptr<state::KeptRecordings> kept{};
  // The display system and what serves the hotkey and typing there; none: not chosen (tests of
  // other commands).
  std::shared_ptr<DesktopSession> desktop{};

  // What the account commands and the sign-in completion touch, emitting through `app`.
  api::SessionContext session(host::App& app) const;
};

// The device name: user (USERNAME, USER, "user") + " on " + host (COMPUTERNAME, HOSTNAME, HOST,
// "desktop"). A variable counts when it is set and valid UTF-8, also when empty.
std::string device_name(const env::Reader& env);

}  // namespace sayo::commands
