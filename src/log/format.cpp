// The line format.
#include <ctime>

#include <fmt/format.h>

#include "log/log.hpp"

namespace sayo::log {
namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kItalic = "\x1b[3m";

std::string_view level_color(Level level) {
  switch (level) {
    case Level::trace: return "\x1b[35m";
    case Level::debug: return "\x1b[34m";
    case Level::info: return "\x1b[32m";
    case Level::warn: return "\x1b[33m";
    case Level::error: return "\x1b[31m";
  }
  return "";
}

// Keeps one event on one line and keeps outside text from writing escape sequences.
void append_escaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7f) {
      out.push_back(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += fmt::format("\\x{:02x}", u);
    }
  }
}

void append_styled(std::string& out, std::string_view style, std::string_view text, bool color) {
  if (color) out += style;
  out += text;
  if (color) out += kReset;
}

}  // namespace

Field::Field(std::string_view n, double v) : name(n), value(fmt::format("{}", v)) {}

std::string format_line(std::chrono::system_clock::time_point time, Level level, std::string_view target,
                        std::string_view message, std::initializer_list<Field> fields, bool color) {
  const auto micros = std::chrono::time_point_cast<std::chrono::microseconds>(time);
  const auto secs = std::chrono::floor<std::chrono::seconds>(micros);
  const std::time_t t = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  const auto frac = (micros - secs).count();
  const std::string stamp = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                                        tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac);

  std::string out;
  out.reserve(64 + target.size() + message.size());
  append_styled(out, kDim, stamp, color);
  out.push_back(' ');
  append_styled(out, level_color(level), fmt::format("{:>5}", level_name(level)), color);
  out.push_back(' ');
  append_styled(out, kDim, fmt::format("{}:", target), color);
  out.push_back(' ');
  append_escaped(out, message);
  for (const auto& f : fields) {
    out.push_back(' ');
    append_styled(out, kItalic, f.name, color);
    append_styled(out, kDim, "=", color);
    append_escaped(out, f.value);
  }
  return out;
}

}  // namespace sayo::log
