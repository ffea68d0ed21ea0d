#include "commands/logging.hpp"

#include <glib.h>

#include <cstring>

#include "json/strict.hpp"
#include "lib/env.hpp"
#include "lib/fatal.hpp"

namespace sayo::commands {

log::Options logging_options(const std::optional<std::string>& filter_value, const std::optional<std::string>& no_color) {
  log::Options options;
  // Whether standard output is a terminal is deliberately not considered.
  options.color = !no_color || no_color->empty();
  std::optional<std::string_view> value;
  if (filter_value && json::valid_utf8(*filter_value)) value = *filter_value;
  options.filter = log::filter_from_value(value);
  return options;
}

namespace {

constexpr std::string_view kSoftwareDrawingNote = "Disabled hardware acceleration because GTK failed to initialize GL";

std::string_view field_text(const GLogField& field) {
  if (!field.value) return {};
  const char* text = static_cast<const char*>(field.value);
  return field.length < 0 ? std::string_view(text) : std::string_view(text, static_cast<std::size_t>(field.length));
}

GLogWriterOutput write_glib_record(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) noexcept {
  try {
    std::string domain;
    std::string_view message;
    for (gsize i = 0; i < count; ++i) {
      if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = field_text(fields[i]);
      else if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = field_text(fields[i]);
    }
    auto record = glib_record(level, domain.empty() ? nullptr : domain.c_str());
    // WebKit's note that it draws without GL: expected, since the host turns GDK's GL off and the
    // pages draw in software anyway, so not a warning worth a user's attention.
    if (message.starts_with(kSoftwareDrawingNote) && record.level == log::Level::warn) record.level = log::Level::debug;
    log::forward_plain_record(record.level, record.target, message);
  } catch (...) {
    // Out of memory while logging: the record is lost, the caller goes on.
  }
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

GlibRecord glib_record(int glib_level, const char* domain) {
  log::Level level = log::Level::debug;
  if (glib_level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) level = log::Level::error;
  else if (glib_level & G_LOG_LEVEL_WARNING) level = log::Level::warn;
  else if (glib_level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) level = log::Level::info;
  return {level, domain && *domain ? std::string(domain) : std::string("glib")};
}

void init_logging() {
  auto installed = log::install(logging_options(env::raw(kLogFilterVariable), env::raw("NO_COLOR")));
  if (!installed) fatal("Unable to install global subscriber");
  // GLib's unstructured g_log() calls end here as well.
  g_log_set_writer_func(write_glib_record, nullptr, nullptr);
}

}  // namespace sayo::commands
