// The shell's settings commands: get_settings (a copy of the live settings), update_settings
// (apply a patch, save settings.json and the start-at-login entry, then push the new values into
// the project tracker, the hotkey and the service client) and open_logs_folder (create the logs
// folder and open it in the file manager). get_settings runs on the main thread, the other two on
// the async runtime.
#pragma once

#include <expected>
#include <string>

#include "commands/app_data.hpp"
#include "host/host.hpp"
#include "settings/settings.hpp"

namespace sayo::commands {

settings::Settings get_settings(const AppData& data);

// Fails at the first failing step, leaving the earlier ones done: a rejected chord (the
// validator's text; fields before it already applied in memory, nothing saved), a failed save
// (the I/O error's text; the file unchanged), a failed rebind ("rebind failed: …"; saved and
// the tracker updated, the client not rebuilt), a login entry that could not be written or
// removed for a patched `autostart` (its text; everything else done; start-up tries again).
std::expected<settings::Settings, std::string> update_settings(const AppData& data,
                                                               const settings::SettingsPatch& patch);

// Creates the logs folder of the app-data folder and opens it through GIO's default handler for
// folders: waits until the handler has started (not until it ends). A worker thread only.
std::expected<void, std::string> open_logs_folder(host::App& app, const env::Reader& env = env::process());

}  // namespace sayo::commands
