// Logging set-up: the first step of run_app. Main thread, once.
#pragma once

#include <optional>
#include <string>

#include "log/log.hpp"

namespace sayo::commands {

// The variable holding the log filter ("info,sayo_desktop_lib=debug" when unset).
inline constexpr const char* kLogFilterVariable = "SAYO_LOG";

// The options for the given raw values of SAYO_LOG and NO_COLOR (nullopt = unset): colour
// unless NO_COLOR is non-empty; the filter by log::filter_from_value, a value that is not
// UTF-8 counting as unset.
log::Options logging_options(const std::optional<std::string>& filter_value, const std::optional<std::string>& no_color);

// Installs the log sink on standard output from the environment. When a sink is installed
// already: fatal failure "Unable to install global subscriber".
void init_logging();

}  // namespace sayo::commands
