// The structured log: one line per event on standard output,
//   2026-12-17T03:24:56.123456Z  WARN sayo_desktop_lib::settings: message err=... path=...
// filtered by target-prefix directives ("info,sayo_desktop_lib=debug").
// Until install() succeeds nothing is written. Every function here is thread-safe; a line is
// written whole.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sayo::log {

enum class Level : std::uint8_t { trace = 0, debug, info, warn, error };

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR" (no padding; lines pad to five characters).
std::string_view level_name(Level level);

// A name=value field; the value is written as plain text.
struct Field {
  std::string_view name;
  std::string value;

  Field(std::string_view n, std::string v) : name(n), value(std::move(v)) {}
  Field(std::string_view n, std::string_view v) : name(n), value(v) {}
  Field(std::string_view n, const char* v) : name(n), value(v) {}
  Field(std::string_view n, const std::filesystem::path& v) : name(n), value(v.string()) {}
  Field(std::string_view n, bool v) : name(n), value(v ? "true" : "false") {}
  template <typename T>
    requires(std::integral<T> && !std::same_as<T, bool>)
  Field(std::string_view n, T v) : name(n), value(std::to_string(v)) {}
  Field(std::string_view n, double v);
};

// One directive: a target prefix (empty = every target) and the most verbose level it lets
// through; `off` lets nothing through.
struct Directive {
  std::string target;
  std::optional<Level> level;  // nullopt = off
  bool operator==(const Directive&) const = default;
};

struct Filter {
  std::vector<Directive> directives;
  // The most specific directive (longest matching target prefix) decides; no match = off.
  bool enabled(Level level, std::string_view target) const;
};

inline constexpr std::string_view kDefaultFilter = "info,sayo_desktop_lib=debug";

// Directive pieces: "target=level", a bare "level" (every target) or a bare "target" (every
// level). Levels: trace, debug, info, warn, error, off in any case, or 0 (off) to 5 (trace).
// Targets match by string prefix, so "sayo_desktop_lib" covers "sayo_desktop_lib::settings".
// Pieces are separated by commas; empty pieces and blanks around a piece are skipped.

// Strict: every piece must parse, else the error names the piece.
std::expected<Filter, std::string> parse_filter_strict(std::string_view text);
// Lenient: pieces that do not parse are skipped.
Filter parse_filter_lenient(std::string_view text);

// The filter for the value of the log-filter variable: unset (nullopt) -> the default filter
// (parsed leniently); empty -> no directives (nothing passes); otherwise the strict parse, or
// the default filter when any piece fails.
Filter filter_from_value(std::optional<std::string_view> value);

struct Options {
  Filter filter;
  bool color = true;
  // Receives each finished line without its newline; default writes to stdout.
  std::function<void(std::string_view)> sink;
};

// Installs the process-wide sink. Fails when one is installed already. Also makes spdlog's
// default logger forward into it (see forward_plain_record), under the same filter.
std::expected<void, std::string> install(Options options);

// Records from components that use a plain logging interface (spdlog's default logger, later
// GLib's log handler): written like any event, under the filter, with the given target.
void forward_plain_record(Level level, std::string_view target, std::string_view message);

// One finished line without its newline:
//   <UTC time, RFC 3339, six fractional digits>Z <LEVEL right-aligned in 5> <target>: <message> a=b
// Control characters in the message and the values are escaped (\n, \t, \x1b ...), so every
// event stays on one line. With colour, the level is coloured and the time, target and field
// punctuation are dimmed.
std::string format_line(std::chrono::system_clock::time_point time, Level level, std::string_view target,
                        std::string_view message, std::initializer_list<Field> fields, bool color);

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});

inline void trace(std::string_view target, std::string_view msg, std::initializer_list<Field> f = {}) {
  if (enabled(Level::trace, target)) write(Level::trace, target, msg, f);
}
inline void debug(std::string_view target, std::string_view msg, std::initializer_list<Field> f = {}) {
  if (enabled(Level::debug, target)) write(Level::debug, target, msg, f);
}
inline void info(std::string_view target, std::string_view msg, std::initializer_list<Field> f = {}) {
  write(Level::info, target, msg, f);
}
inline void warn(std::string_view target, std::string_view msg, std::initializer_list<Field> f = {}) {
  write(Level::warn, target, msg, f);
}
inline void error(std::string_view target, std::string_view msg, std::initializer_list<Field> f = {}) {
  write(Level::error, target, msg, f);
}

// Tests: while alive, every event (all levels, all targets, no colour) is also recorded here,
// whether or not a sink is installed. Not for production code.
class CaptureLogs {
 public:
  CaptureLogs();
  ~CaptureLogs();
  CaptureLogs(const CaptureLogs&) = delete;
  CaptureLogs& operator=(const CaptureLogs&) = delete;
  // Formatted lines without the time stamp and level padding: "WARN sayo_desktop_lib::x: msg a=b".
  std::vector<std::string> lines() const;
  bool contains(std::string_view text) const;
  std::size_t count(std::string_view text) const;

 private:
  friend void write(Level, std::string_view, std::string_view, std::initializer_list<Field>);
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace sayo::log
