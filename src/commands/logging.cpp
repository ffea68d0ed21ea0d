#include "commands/logging.hpp"

#include "lib/env.hpp"
#include "lib/fatal.hpp"

namespace sayo::commands {

log::Options logging_options(const std::optional<std::string>& filter_value, const std::optional<std::string>& no_color) {
  log::Options options;
  // Whether standard output is a terminal is deliberately not considered.
  options.color = !no_color || no_color->empty();
  std::optional<std::string_view> value;
  if (filter_value && env::valid_utf8(*filter_value)) value = *filter_value;
  options.filter = log::filter_from_value(value);
  return options;
}

void init_logging() {
  auto installed = log::install(logging_options(env::raw(kLogFilterVariable), env::raw("NO_COLOR")));
  if (!installed) fatal("Unable to install global subscriber");
}

}  // namespace sayo::commands
