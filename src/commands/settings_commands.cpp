#include "commands/settings_commands.hpp"

#include <glib.h>

#include "commands/autostart.hpp"
#include "display/glib_ptr.hpp"
#include "hotkey/chord.hpp"
#include "paths/paths.hpp"

namespace sayo::commands {

settings::Settings get_settings(const AppData& data) {
  std::shared_lock lock(data.settings->lock);
  return data.settings->settings;
}

std::expected<settings::Settings, std::string> update_settings(const AppData& data,
                                                               const settings::SettingsPatch& patch) {
  settings::Settings saved;
  // A saved start-at-login choice that does nothing would be a failure reported as success: its
  // failure is answered, after the hotkey and the client have taken the rest of the patch.
  std::expected<void, std::string> login_entry;
  {
    // Held through validation and the save: settings.json is only written under this lock.
    std::unique_lock lock(data.settings->lock);
    auto applied = patch.apply_to(data.settings->settings, [](const std::string& chord) {
      return hotkey::validate_chord(chord);
    });
    if (!applied) return std::unexpected(applied.error());
    if (auto written = data.settings->settings.save_to(data.settings_file); !written)
      return std::unexpected(written.error().display());
    saved = data.settings->settings;
    // Under the same lock, so the entry follows the saves in their order.
    if (patch.autostart && data.autostart) login_entry = apply_autostart(*data.autostart, saved.autostart);
  }

  data.project->apply_scan_settings(saved.project_scan_enabled, saved.deep_scan_enabled);

  {
    std::shared_lock lock(data.hotkey->lock);
    // Rebound even when the chord did not change; without a controller the saved chord applies
    // from the next start.
    if (const auto& controller = data.hotkey->value) {
      if (auto rebound = controller->rebind(saved.record_hotkey); !rebound)
        return std::unexpected("rebind failed: " + rebound.error());
    }
  }

  {
    std::lock_guard lock(data.api->mutex);
    auto client = api::SayoApiClient::create(saved.api_base_url);
    client.token = data.api->client.token;
    data.api->client = std::move(client);
  }
  if (!login_entry) return std::unexpected(login_entry.error());
  return saved;
}

std::expected<void, std::string> open_logs_folder(host::App& app, const env::Reader& env) {
  auto dir = paths::logs_dir(app.context().identifier, {.env = env});
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return std::unexpected(settings::io_error_text(ec));
  display::GErrorOut error;
  display::GCharPtr uri(g_filename_to_uri(dir->c_str(), nullptr, error.out()));
  if (!uri) return std::unexpected(std::string(error.message()));
  if (auto opened = app.open_url_and_wait(uri.get()); !opened) return std::unexpected(opened.error());
  return {};
}

}  // namespace sayo::commands
