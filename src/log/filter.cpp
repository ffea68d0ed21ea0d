// Filter directives: parsing and matching.
#include <algorithm>
#include <array>
#include <cctype>

#include "log/log.hpp"

namespace sayo::log {
namespace {

constexpr std::string_view kBlanks = " \t\r\n";

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(kBlanks);
  return s.substr(first, last - first + 1);
}

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// nullopt when the text is no level; an inner nullopt means "off".
std::optional<std::optional<Level>> parse_level(std::string_view text) {
  struct Name {
    std::string_view word;
    std::string_view digit;
    std::optional<Level> level;
  };
  static constexpr std::array<Name, 6> kNames{{
      {"off", "0", std::nullopt},
      {"error", "1", Level::error},
      {"warn", "2", Level::warn},
      {"info", "3", Level::info},
      {"debug", "4", Level::debug},
      {"trace", "5", Level::trace},
  }};
  for (const auto& n : kNames) {
    if (iequals(text, n.word) || text == n.digit) return n.level;
  }
  return std::nullopt;
}

bool valid_target(std::string_view target) {
  if (target.empty()) return false;
  return std::ranges::all_of(target, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' || c == '.';
  });
}

std::expected<Directive, std::string> parse_directive(std::string_view piece) {
  const auto invalid = [&] { return std::unexpected("invalid filter directive `" + std::string(piece) + "`"); };
  if (const auto eq = piece.find('='); eq != std::string_view::npos) {
    const auto target = piece.substr(0, eq);
    const auto level = parse_level(piece.substr(eq + 1));
    if (!valid_target(target) || !level) return invalid();
    return Directive{std::string(target), *level};
  }
  if (const auto level = parse_level(piece)) return Directive{"", *level};
  if (valid_target(piece)) return Directive{std::string(piece), Level::trace};
  return invalid();
}

template <typename F>
void for_each_piece(std::string_view text, F&& f) {
  while (true) {
    const auto comma = text.find(',');
    const auto piece = trim(text.substr(0, comma));
    if (!piece.empty()) f(piece);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::trace: return "TRACE";
    case Level::debug: return "DEBUG";
    case Level::info: return "INFO";
    case Level::warn: return "WARN";
    case Level::error: return "ERROR";
  }
  return "ERROR";
}

bool Filter::enabled(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& d : directives) {
    // Later directives for the same target replace earlier ones.
    if (target.starts_with(d.target) && (!best || d.target.size() >= best->target.size())) best = &d;
  }
  return best && best->level && level >= *best->level;
}

std::expected<Filter, std::string> parse_filter_strict(std::string_view text) {
  Filter filter;
  std::optional<std::string> error;
  for_each_piece(text, [&](std::string_view piece) {
    if (error) return;
    auto d = parse_directive(piece);
    if (d) {
      filter.directives.push_back(std::move(*d));
    } else {
      error = std::move(d.error());
    }
  });
  if (error) return std::unexpected(std::move(*error));
  return filter;
}

Filter parse_filter_lenient(std::string_view text) {
  Filter filter;
  for_each_piece(text, [&](std::string_view piece) {
    if (auto d = parse_directive(piece)) filter.directives.push_back(std::move(*d));
  });
  return filter;
}

Filter filter_from_value(std::optional<std::string_view> value) {
  if (!value) return parse_filter_lenient(kDefaultFilter);
  if (value->empty()) return Filter{};
  if (auto strict = parse_filter_strict(*value)) return std::move(*strict);
  return parse_filter_lenient(kDefaultFilter);
}

}  // namespace sayo::log
