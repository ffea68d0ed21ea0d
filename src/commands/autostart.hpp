// Start at login. The `autostart` setting takes effect as an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/<identifier>.desktop (else <home>/.config/autostart/…), that
// starts this executable: update_settings writes or removes it when it saves the setting, and
// set-up brings it in line with the setting at every start, so an entry left by an earlier run
// (or pointing at a moved executable) follows the stored choice. Any thread; files only.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "commands/app_data.hpp"

namespace sayo::commands {

// Where the entry of `identifier` lives and which executable it starts (this process's).
Autostart locate_autostart(std::string_view identifier, const env::Reader& env);

// The entry's text for `executable`; fails for a path a desktop entry cannot hold (a line break).
std::expected<std::string, std::string> autostart_entry_text(const std::filesystem::path& executable);

// Writes the entry (atomically, only when its text differs) or removes it. An entry that is
// already as wanted is left untouched. The error text is shown to the user.
std::expected<void, std::string> apply_autostart(const Autostart& where, bool enabled);

}  // namespace sayo::commands
