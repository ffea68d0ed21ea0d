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

// Installs the log sink on standard output from the environment, and sends GLib's log records
// (GLib, GIO, GDBus, GTK, WebKit's UI process) through it: their log domain is the target
// ("glib" without one), under the same filter. When a sink is installed already: fatal failure
// "Unable to install global subscriber".
void init_logging();

// The level and target a GLib record is written with.
struct GlibRecord {
  log::Level level;
  std::string target;
};
GlibRecord glib_record(int glib_level, const char* domain);

}  // namespace sayo::commands
