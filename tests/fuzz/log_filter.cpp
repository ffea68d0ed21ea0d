// Log filter strings from the environment (SAYO_LOG).
//   - a filter that parses strictly parses leniently to the same directives;
//   - its directives written back as "target=level" pieces parse to the same directives;
//   - filter_from_value never fails and matching any target never fails.
#include "fuzz.hpp"
#include "log/log.hpp"

namespace {

using namespace sayo;
using namespace sayo::log;

std::string level_word(const std::optional<Level>& level) {
  if (!level) return "off";
  std::string word(level_name(*level));
  for (char& c : word) c = static_cast<char>(c - 'A' + 'a');
  return word;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  const Filter lenient = parse_filter_lenient(text);
  const Filter chosen = filter_from_value(text);
  for (const std::string_view target : {"sayo_desktop_lib::settings", "sayo_desktop_lib", "", "x", "spdlog"}) {
    for (Level level : {Level::trace, Level::debug, Level::info, Level::warn, Level::error}) {
      (void)lenient.enabled(level, target);
      (void)chosen.enabled(level, target);
    }
  }

  auto strict = parse_filter_strict(text);
  if (!strict) {
    fuzz::check(strict.error().starts_with("invalid filter directive `"), "a refusal names the piece", strict.error());
    return 0;
  }
  fuzz::check(strict->directives == lenient.directives, "strict and lenient agree on a valid filter", text);
  std::string written;
  for (const Directive& d : strict->directives) {
    if (!written.empty()) written += ',';
    written += d.target.empty() ? level_word(d.level) : d.target + "=" + level_word(d.level);
  }
  auto again = parse_filter_strict(written);
  fuzz::check(again.has_value(), "written directives parse", written);
  fuzz::check(again->directives == strict->directives, "written directives parse to the same", written);
  return 0;
}
