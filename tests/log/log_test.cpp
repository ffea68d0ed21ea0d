/*
 * Takes directive text through parsing, filtering and line formatting, then checks what a capture
 * or an installed sink receives. The parsing, filtering and formatting tests call their functions
 * directly, so they do not depend on what is installed. The install test first asserts that
 * logging is off and then installs for the whole process, so an earlier install in the same
 * process would break it.
 */
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include <spdlog/spdlog.h>

#include "log/log.hpp"

namespace sayo::log {
namespace {

using namespace std::chrono_literals;

// Removes colour sequences only: an ESC byte, [, digits or semicolons, then m. Text that merely
// spells out \x1b has no ESC byte and stays, which the control character test relies on.
std::string strip_escapes(std::string s) { return std::regex_replace(s, std::regex("\x1b\\[[0-9;]*m"), ""); }

std::vector<Directive> D(std::initializer_list<Directive> d) { return d; }

TEST(LogFilter, StrictParseAcceptsEveryDirectiveForm) {
  struct Case {
    std::string_view text;
    std::vector<Directive> expected;
  };
  // A piece without = is a level if it names one and otherwise a target at trace. Level names
  // ignore case, digits run from 0 for off (nullopt) to 5 for trace, blanks around a piece are
  // trimmed and empty pieces are skipped.
  const Case cases[] = {
      {"info,sayo_desktop_lib=debug", D({{"", Level::info}, {"sayo_desktop_lib", Level::debug}})},
      {"WARN", D({{"", Level::warn}})},
      {"Trace", D({{"", Level::trace}})},
      {"off", D({{"", std::nullopt}})},
      {"a::b=OFF", D({{"a::b", std::nullopt}})},
      {"sayo_desktop_lib::audio", D({{"sayo_desktop_lib::audio", Level::trace}})},
      {"0,x=1,y=2,z=3,w=4,v=5",
       D({{"", std::nullopt}, {"x", Level::error}, {"y", Level::warn}, {"z", Level::info}, {"w", Level::debug},
          {"v", Level::trace}})},
      {",,info,,", D({{"", Level::info}})},
      {" info , my-crate.x=error ", D({{"", Level::info}, {"my-crate.x", Level::error}})},
      {",", D({})},
  };
  for (const auto& c : cases) {
    auto f = parse_filter_strict(c.text);
    // Has to stop the test on failure, since f->directives needs a value. The message, and so
    // error(), is evaluated only when the assertion fails.
    ASSERT_TRUE(f.has_value()) << c.text << ": " << f.error();
    EXPECT_EQ(f->directives, c.expected) << c.text;
  }
}

TEST(LogFilter, StrictParseNamesTheFirstBadPieceAndLenientSkipsIt) {
  struct Case {
    std::string_view text;
    std::string_view bad_piece;
    std::vector<Directive> lenient;
  };
  const Case cases[] = {
      {"info,x=loud", "x=loud", D({{"", Level::info}})},
      {"x=", "x=", D({})},
      {"=debug,warn", "=debug", D({{"", Level::warn}})},
      {"a=b=c", "a=b=c", D({})},
      {"foo bar", "foo bar", D({})},
      {"x=6", "x=6", D({})},
      {"x[span]=info,y", "x[span]=info", D({{"y", Level::trace}})},
  };
  for (const auto& c : cases) {
    auto f = parse_filter_strict(c.text);
    ASSERT_FALSE(f.has_value()) << c.text;
    EXPECT_NE(f.error().find(std::string(c.bad_piece)), std::string::npos) << f.error();
    // Lenient parsing drops just the bad piece: =debug,warn still yields warn.
    EXPECT_EQ(parse_filter_lenient(c.text).directives, c.lenient) << c.text;
  }
}

TEST(LogFilter, VariableValueFallsBackToTheDefaultAsAWhole) {
  const auto default_filter = D({{"", Level::info}, {"sayo_desktop_lib", Level::debug}});
  struct Case {
    std::optional<std::string_view> value;
    std::vector<Directive> expected;
  };
  const Case cases[] = {
      {std::nullopt, default_filter},
      {"", D({})},
      {"error", D({{"", Level::error}})},
      // One bad piece drops the valid ones too.
      {"error,sayo_desktop_lib=verbose", default_filter},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filter_from_value(c.value).directives, c.expected) << c.value.value_or("<unset>");
  }
  EXPECT_FALSE(filter_from_value("").enabled(Level::error, "sayo_desktop_lib"));
}

TEST(LogFilter, LongestMatchingTargetDecides) {
  const Filter f = parse_filter_lenient("warn,sayo_desktop_lib=debug,sayo_desktop_lib::audio=off,noisy=error,noisy=info");
  struct Case {
    Level level;
    std::string_view target;
    bool expected;
  };
  // sayo_desktop_lib::audio::meter matches both sayo_desktop_lib=debug and
  // sayo_desktop_lib::audio=off; the longer one decides, so even error is dropped. A target that
  // matches no named directive falls to the bare warn, which passes warn but not info.
  const Case cases[] = {
      {Level::info, "other", false},
      {Level::warn, "other", true},
      {Level::debug, "sayo_desktop_lib::settings", true},
      {Level::trace, "sayo_desktop_lib::settings", false},
      {Level::error, "sayo_desktop_lib::audio", false},
      {Level::error, "sayo_desktop_lib::audio::meter", false},
      {Level::info, "noisy", true},  // the later directive for the same target wins
      {Level::debug, "noisy::inner", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f.enabled(c.level, c.target), c.expected) << level_name(c.level) << " " << c.target;
  }
  const Filter only_target = parse_filter_lenient("mine");
  EXPECT_TRUE(only_target.enabled(Level::trace, "mine::x"));
  EXPECT_FALSE(only_target.enabled(Level::error, "theirs"));  // no match = off
}

TEST(LogFormat, LineHasStampPaddedLevelTargetMessageAndFields) {
  using namespace std::chrono;
  const auto t = sys_days{2026y / December / 17} + 3h + 24min + 56s + 123456us;
  // WARN is padded on the left to five characters, hence two blanks after the stamp. Field values
  // are written without quotes, even a path, which operator<< would quote.
  EXPECT_EQ(format_line(t, Level::warn, "sayo_desktop_lib::settings", "Settings file unreadable",
                        {{"err", "Permission denied"}, {"path", std::filesystem::path("/a b/settings.json")}}, false),
            "2026-12-17T03:24:56.123456Z  WARN sayo_desktop_lib::settings: Settings file unreadable "
            "err=Permission denied path=/a b/settings.json");

  const std::pair<Level, std::string_view> padded[] = {
      {Level::trace, "TRACE"}, {Level::debug, "DEBUG"}, {Level::info, " INFO"}, {Level::warn, " WARN"}, {Level::error, "ERROR"}};
  for (const auto& [level, text] : padded) {
    const std::string line = format_line(sys_days{1970y / January / 1}, level, "t", "m", {}, false);
    EXPECT_EQ(line, "1970-01-01T00:00:00.000000Z " + std::string(text) + " t: m");
  }
  EXPECT_EQ(format_line(sys_days{2000y / January / 1}, Level::info, "t", "m",
                        {{"n", 42}, {"ok", true}, {"x", 1.5}, {"u", std::uint64_t{7}}}, false),
            "2000-01-01T00:00:00.000000Z  INFO t: m n=42 ok=true x=1.5 u=7");
}

TEST(LogFormat, ColourWrapsPartsAndRemovingItGivesThePlainLine) {
  // Both lines need the same instant, or their microseconds would differ and the last comparison
  // would fail.
  const auto now = std::chrono::system_clock::now();
  const std::string plain = format_line(now, Level::error, "sayo_desktop_lib::api", "failed", {{"status", 500}}, false);
  const std::string coloured = format_line(now, Level::error, "sayo_desktop_lib::api", "failed", {{"status", 500}}, true);
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
  EXPECT_NE(coloured.find("\x1b[31mERROR\x1b[0m"), std::string::npos) << coloured;
  EXPECT_EQ(strip_escapes(coloured), plain);
}

TEST(LogFormat, ControlCharactersCannotBreakTheLine) {
  // Colour is on, so the line holds real escapes of its own, while the message's ESC byte must
  // become the text \x1b. Stripping then removes the former and leaves the latter.
  const std::string line = format_line(std::chrono::system_clock::now(), Level::info, "t", "one\ntwo\r\x1b[31m",
                                       {{"body", "a\tb\x7f"}}, true);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(line.find('\r'), std::string::npos);
  EXPECT_NE(strip_escapes(line).find(R"(t: one\ntwo\r\x1b[31m body=a\tb\x7f)"), std::string::npos) << line;
}

TEST(LogCapture, RecordsEveryLevelWithoutStampWhetherOrNotInstalled) {
  CaptureLogs capture;
  trace("sayo_desktop_lib::x", "fine detail", {{"n", 1}});
  debug("other", "dbg");
  error("sayo_desktop_lib::y", "broke", {{"err", "boom"}});
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{"TRACE sayo_desktop_lib::x: fine detail n=1", "DEBUG other: dbg",
                                                        "ERROR sayo_desktop_lib::y: broke err=boom"}));
  EXPECT_EQ(capture.count("sayo_desktop_lib"), 2u);
  EXPECT_TRUE(capture.contains("err=boom"));
  {
    CaptureLogs inner;
    warn("t", "both");
    EXPECT_EQ(inner.lines().size(), 1u);
  }
  // Three records from before plus the one logged while both captures were alive: a nested capture
  // does not take records away from the outer one.
  EXPECT_EQ(capture.lines().size(), 4u);
}

// install() is process-wide and once only; everything that needs it is in this one test.
TEST(LogInstall, SinkGetsFilteredLinesAndPlainSpdlogRecords) {
  std::mutex mutex;
  std::vector<std::string> lines;
  Options options;
  options.filter = parse_filter_lenient("info,sayo_desktop_lib=debug,chatty=error");
  options.color = false;
  options.sink = [&](std::string_view line) {
    std::lock_guard lock(mutex);
    lines.emplace_back(line);
  };
  EXPECT_FALSE(enabled(Level::error, "anything"));  // nothing before install
  ASSERT_TRUE(install(std::move(options)).has_value());
  EXPECT_FALSE(install(Options{}).has_value());

  debug("sayo_desktop_lib::state", "kept");
  debug("other", "dropped");
  spdlog::warn("plain {}", 1);
  // The clone's name becomes the target, so chatty=error applies and info is dropped. The critical
  // record passes the same filter and comes out as ERROR.
  spdlog::default_logger()->clone("chatty")->info("dropped too");
  spdlog::default_logger()->clone("chatty")->critical("kept {}", "critical");
  forward_plain_record(Level::info, "glib::Gtk", "forwarded");

  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([i] {
      for (int k = 0; k < 50; ++k) info("sayo_desktop_lib::t", "from thread", {{"i", i}, {"k", k}});
    });
  }
  for (auto& t : threads) t.join();

  std::lock_guard lock(mutex);
  // Of the six records logged before the threads, two are filtered out; 4 threads times 50 records
  // make the other 200. A mismatch ends the test because rest is indexed below.
  ASSERT_EQ(lines.size(), 4u + 200u);
  const std::regex stamp(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z )");
  std::vector<std::string> rest;
  for (const auto& l : lines) {
    EXPECT_TRUE(std::regex_search(l, stamp)) << l;
    // The stamp is 27 characters plus one blank; the padding of a short level stays, as in "
    // WARN".
    rest.push_back(l.substr(28));
  }
  // These four were logged before any thread started, so their places are fixed. The threads'
  // lines may interleave, so they are only counted and checked for a stamp.
  EXPECT_EQ(rest[0], "DEBUG sayo_desktop_lib::state: kept");
  EXPECT_EQ(rest[1], " WARN spdlog: plain 1");
  EXPECT_EQ(rest[2], "ERROR chatty: kept critical");
  EXPECT_EQ(rest[3], " INFO glib::Gtk: forwarded");
}

}  // namespace
}  // namespace sayo::log
