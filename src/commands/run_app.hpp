// The start-up sequence after error reporting: logging, settings, the desktop application with
// its plugins, command registry and set-up step (where a second launch hands over and ends), then
// the credential store, the API client, the restore of the stored sign-in (on a thread of its
// own: a keyring's unlock prompt must not hold up the tray, the hotkey or the windows), the
// engine's channels, and the event loop. Main thread; called once, by run().
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "api/client.hpp"
#include "api/records.hpp"
#include "api/session.hpp"
#include "credentials/credentials.hpp"
#include "runtime/channel.hpp"
#include "settings/settings.hpp"
#include "state/events.hpp"

namespace sayo::commands {

// What start-up hands to the set-up step, which owns it from then on.
struct SetupInputs {
  settings::Settings settings;           // the loaded settings (a copy)
  std::filesystem::path settings_file;   // settings.json
  std::optional<api::Account> account;   // the restored sign-in, or none
  // The restore of the stored sign-in when it runs beside start-up (none: `account` is its
  // outcome); set-up applies its outcome whenever it comes.
  std::shared_ptr<api::PendingRestore> restore;
  api::SharedApi api;                    // the one API client behind its mutex
  credentials::SharedStore credentials;  // the one credential store
  rt::Sender<state::StateEvent> events;
  rt::Receiver<state::StateEvent> event_receiver;
  rt::Sender<state::StateOutput> outputs;
  rt::Receiver<state::StateOutput> output_receiver;
  // Where a settings.json that could not be used was moved at start-up; set-up tells the user.
  std::optional<std::filesystem::path> settings_set_aside;
};

// Does not return: the process ends from the event loop (status 0 for the quit paths and a
// second launch, 101 for a start-up failure, including having no display to open).
[[noreturn]] void run_app();

}  // namespace sayo::commands
