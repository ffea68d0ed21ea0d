// Process-wide behaviour of the entry, error reporting and logging, seen from outside.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "build_config.hpp"
#include "entry/child_process.hpp"
#include "lib/envelope_server.hpp"

namespace sayo {
namespace {

using namespace std::chrono_literals;
using test_support::base_env;
using test_support::ChildResult;
using test_support::EnvelopeServer;
using test_support::parse_envelope;
using test_support::run_child;
using test_support::TempDir;

using Env = std::vector<std::pair<std::string, std::string>>;

// The caller owns the home, so it can prepare files there and look at what the child left behind.
// The variables go behind those of base_env, and that list is all the child sees.
ChildResult run_in(const std::filesystem::path& home, const char* program, const std::vector<std::string>& args,
                   const Env& vars) {
  auto env = base_env(home);
  for (const auto& [name, value] : vars) env.push_back(name + "=" + value);
  return run_child(program, args, env);
}

// Takes a new TempDir per call, so one case finds no settings written by another. A test that must
// look into the home afterwards uses run_in with its own.
ChildResult run(const char* program, const std::vector<std::string>& args, const Env& vars) {
  TempDir home;
  return run_in(home.path(), program, args, vars);
}

// PrintToString quotes the value and escapes unprintable bytes, so a failure message keeps "1 "
// apart from "1" and shows the byte in "\xff".
std::string describe(const Env& vars) {
  std::string out;
  for (const auto& [name, value] : vars) out += name + "=" + testing::PrintToString(value) + " ";
  return out.empty() ? "<no variables>" : out;
}

// The newline at the end of the text makes no extra entry: "a\nb\n" gives two lines and empty text
// gives none. A blank line in between is kept.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Without a display the start-up goes on until the application is built, which then fails with
// its own message: that failure shows the reporting decision let the start-up continue.
constexpr std::string_view kWentOn = "the application cannot be built";

// Each case ends in a panic on the main thread with status 101, whichever way the decision fell.
// Only the text on standard error tells a DSN that stopped the start-up from a start-up that went
// on.
TEST(Entry, ReportingVariablesDecideWhetherStartUpGoesOn) {
  EnvelopeServer server;
  struct Case {
    Env vars;
    std::string_view stderr_has;
  };
  // Most cases pair the switch with a DSN that cannot be parsed, so the parse error shows that the
  // switch was not taken. Only the exact value "1" turns reporting off; "true", "0", an empty
  // value and "1 " with its trailing space do not. An empty DSN is no parse error.
  const Case cases[] = {
      {{}, kWentOn},
      {{{"SAYO_SENTRY_DSN", ""}}, kWentOn},
      {{{"SAYO_SENTRY_DSN", "not a dsn"}}, "invalid value for DSN: invalid url"},
      {{{"SAYO_SENTRY_DSN", "ftp://k@host/1"}}, "invalid value for DSN: no valid scheme"},
      {{{"SAYO_SENTRY_DISABLE", "1"}, {"SAYO_SENTRY_DSN", "not a dsn"}}, kWentOn},
      {{{"SAYO_SENTRY_DISABLE", "true"}, {"SAYO_SENTRY_DSN", "not a dsn"}}, "invalid value for DSN"},
      {{{"SAYO_SENTRY_DISABLE", "0"}, {"SAYO_SENTRY_DSN", "not a dsn"}}, "invalid value for DSN"},
      {{{"SAYO_SENTRY_DISABLE", ""}, {"SAYO_SENTRY_DSN", "not a dsn"}}, "invalid value for DSN"},
      {{{"SAYO_SENTRY_DISABLE", "1 "}, {"SAYO_SENTRY_DSN", "not a dsn"}}, "invalid value for DSN"},
      // Not UTF-8: the built-in DSN applies, and the bytes are never parsed.
      {{{"SAYO_SENTRY_DSN", "\xff not a dsn"}}, kWentOn},
      {{{"SAYO_SENTRY_DISABLE", "1"}, {"SAYO_SENTRY_DSN", server.dsn()}}, kWentOn},
  };
  for (const auto& c : cases) {
    const ChildResult r = run(SAYO_BIN, {}, c.vars);
    EXPECT_EQ(r.exit_code, 101) << describe(c.vars) << "\nstderr: " << r.err;
    EXPECT_NE(r.err.find(std::string(c.stderr_has)), std::string::npos) << describe(c.vars) << "\nstderr: " << r.err;
    EXPECT_NE(r.err.find("thread 'main' panicked"), std::string::npos) << r.err;
  }
  // The one case above that names this server also disables reporting, so nothing may have
  // arrived. This has to be checked before the next run, which does post to the same server.
  EXPECT_TRUE(server.posts().empty());

  // With reporting on, the one failure of that start-up is the one event sent.
  const ChildResult r = run(SAYO_BIN, {}, {{"SAYO_SENTRY_DSN", server.dsn()}});
  EXPECT_EQ(r.exit_code, 101) << r.err;
  // Stops the test here on a wrong count, because the next line takes the first post.
  ASSERT_EQ(server.posts().size(), 1u);
  const auto envelope = parse_envelope(server.posts()[0].body);
  ASSERT_TRUE(envelope.has_value());
  EXPECT_NE(envelope->event["exception"]["values"][0]["value"].get<std::string>().find(kWentOn), std::string::npos);
}

TEST(Entry, AClientAndItsUploadThreadExistOnlyWhenReportingIsOn) {
  EnvelopeServer server;
  // With no variables set, the outcome depends on whether this build has a default DSN, so the
  // last case takes its expectation from the build configuration.
  const bool built_in = std::string_view(build::kSentryDsnDefault).empty() == false;
  struct Case {
    Env vars;
    bool client;
  };
  const Case cases[] = {
      {{{"SAYO_SENTRY_DSN", server.dsn()}}, true},
      {{{"SAYO_SENTRY_DSN", ""}}, false},
      {{{"SAYO_SENTRY_DISABLE", "1"}, {"SAYO_SENTRY_DSN", server.dsn()}}, false},
      {{}, built_in},
  };
  for (const auto& c : cases) {
    const ChildResult r = run(REPORT_PROBE, {"status"}, c.vars);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The probe counts its threads before and after setting up reporting. With a client the
    // difference is exactly one; without one it is zero and the release is empty.
    const std::string expected = c.client ? "client=1 threads_started=1 release=sayo-desktop@1.2.0\n"
                                          : "client=0 threads_started=0 release=\n";
    EXPECT_EQ(r.out, expected) << describe(c.vars);
  }
}

TEST(Entry, AFatalFailureReachesTheServiceAsOneEventAfterStandardError) {
  struct Case {
    std::string_view mode;
    int exit_code;
    std::string_view message;
    std::string_view thread;
  };
  // The worker's failure stays inside run_guarded, so the main thread goes on and the probe exits
  // with 0. The other two end the process with 101. The thread of "uncaught" is never given a
  // name, hence "<unnamed>".
  const Case cases[] = {
      {"worker", 0, "probe failure on a worker", "probe-worker"},
      {"main", 101, "probe failure on main", "main"},
      {"uncaught", 101, "probe exception escaped a thread", "<unnamed>"},
  };
  for (const auto& c : cases) {
    // A server for each case makes the count of one below mean this failure alone. The "7" given
    // to dsn() is the project, which comes back in the path /api/7/envelope/.
    EnvelopeServer server;
    const ChildResult r = run(REPORT_PROBE, {std::string(c.mode)}, {{"SAYO_SENTRY_DSN", server.dsn("7")}});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.mode << "\n" << r.err;
    EXPECT_NE(r.err.find("thread '" + std::string(c.thread) + "' panicked:\n" + std::string(c.message)), std::string::npos)
        << c.mode << "\n" << r.err;
    if (c.mode == "worker") {
      // Printed after the join, so it proves that the main thread outlived the failure on the
      // worker.
      EXPECT_EQ(r.out, "main continues\n");
    }

    // The flush hook waited for the upload, so the event is there when the process is gone.
    const auto posts = server.posts();
    ASSERT_EQ(posts.size(), 1u) << c.mode;
    EXPECT_EQ(posts[0].path, "/api/7/envelope/");
    EXPECT_EQ(posts[0].auth, "Sentry sentry_version=7, sentry_key=public, sentry_client=sayo-desktop/1.2.0");
    const auto envelope = parse_envelope(posts[0].body);
    ASSERT_TRUE(envelope.has_value()) << posts[0].body;
    const auto& event = envelope->event;
    // The id stands in the envelope's header and again in the event; the two must agree.
    EXPECT_EQ(envelope->header["event_id"], event["event_id"]);
    EXPECT_EQ(envelope->header["dsn"], server.dsn("7"));
    // The item declares its payload's length, which must match the bytes that parse_envelope
    // counted.
    EXPECT_EQ(envelope->item["length"], envelope->payload_bytes);
    EXPECT_EQ(event["level"], "fatal");
    EXPECT_EQ(event["release"], "sayo-desktop@1.2.0");
    EXPECT_EQ(event["environment"], "production");
    EXPECT_EQ(event["exception"]["values"][0]["value"], c.message);
    // This holds for the worker too, although run_guarded kept its failure from ending the
    // process.
    EXPECT_EQ(event["exception"]["values"][0]["mechanism"]["handled"], false);
    EXPECT_FALSE(event["exception"]["values"][0]["stacktrace"]["frames"].empty());
    EXPECT_EQ(event["extra"]["thread"], c.thread);
    EXPECT_FALSE(event.contains("user"));
  }
}

// The DSN points at a server that listens, so the lack of posts is owed to SAYO_SENTRY_DISABLE and
// not to a missing address.
TEST(Entry, WithReportingOffAFatalFailureIsOnlyPrinted) {
  EnvelopeServer server;
  const ChildResult r =
      run(REPORT_PROBE, {"main"}, {{"SAYO_SENTRY_DISABLE", "1"}, {"SAYO_SENTRY_DSN", server.dsn()}});
  EXPECT_EQ(r.exit_code, 101);
  // Compared whole rather than searched, so one more line about reporting would fail the test.
  EXPECT_EQ(r.err, "thread 'main' panicked:\nprobe failure on main\n");
  EXPECT_TRUE(server.posts().empty());
}

TEST(Entry, TheFlushGivesUpWhenTheServiceStallsOrIsGone) {
  EnvelopeServer stalling(EnvelopeServer::Mode::stall);
  int closed_port = 0;
  {
    // Borrows a port and gives it up at the end of the block. The second DSN then names a port
    // where no server of this test listens any more.
    EnvelopeServer gone;
    closed_port = gone.port();
  }
  const std::string dsns[] = {stalling.dsn(), "http://k@127.0.0.1:" + std::to_string(closed_port) + "/1"};
  for (const auto& dsn : dsns) {
    const ChildResult r = run(REPORT_PROBE, {"main"}, {{"SAYO_SENTRY_DSN", dsn}});
    EXPECT_EQ(r.exit_code, 101) << dsn;
    EXPECT_NE(r.err.find("probe failure on main"), std::string::npos) << r.err;
    // The stalled answer would take 30 s; the failing thread waits 2 s and goes on.
    EXPECT_LT(r.elapsed, 15s) << dsn;
  }
  // The upload did reach the stalling server, so the first run really was waiting for an answer
  // and had not failed before sending. The second DSN adds nothing to this count.
  EXPECT_EQ(stalling.posts().size(), 1u);
}

// Declared ahead because the next test uses it before its definition.
std::vector<std::string> levels_and_targets(const std::string& out);

// The warnings about a corrupt file can only show up in the log if logging is set up before the
// settings are read. The filter cases show that SAYO_LOG already applies to them.
TEST(Entry, StartUpReadsTheSettingsWithLoggingAlreadyInPlace) {
  struct Case {
    bool corrupt_file;
    std::optional<std::string> filter;
    std::size_t warn_lines;
  };
  const Case cases[] = {
      {false, std::nullopt, 0},  // first start: defaults, not a word about the settings
      {true, std::nullopt, 2},   // corrupt, and set aside
      {true, "", 0},
      {true, "error", 0},
      {true, "sayo_desktop_lib::settings=warn", 2},
  };
  for (const auto& c : cases) {
    TempDir home;
    if (c.corrupt_file) {
      std::filesystem::create_directories(home.path() / "config" / "sayo");
      // The JSON breaks off after the key, so it cannot be parsed. The same bytes are expected in
      // the file set aside.
      std::ofstream(home.path() / "config" / "sayo" / "settings.json") << "{\"model\": ";
    }
    Env vars{{"NO_COLOR", "1"}};
    // An unset variable and an empty one are different cases: unset gives the default filter,
    // empty silences everything.
    if (c.filter) vars.emplace_back("SAYO_LOG", *c.filter);
    const ChildResult r = run_in(home.path(), SAYO_BIN, {}, vars);
    EXPECT_EQ(r.exit_code, 101) << describe(vars) << r.err;
    EXPECT_NE(r.err.find(kWentOn), std::string::npos) << r.err;
    const auto seen = levels_and_targets(r.out);
    // Builds the expected list as that many copies of one entry. With 0 it is an empty list, so a
    // log line from elsewhere fails the case as well.
    EXPECT_EQ(seen, std::vector<std::string>(c.warn_lines, "WARN sayo_desktop_lib::settings"))
        << describe(vars) << "\n" << r.out;
    // A file that could not be used is moved aside at once, whole, before anything can save.
    std::vector<std::string> aside;
    // On a first start the folder may not exist. With an error_code the iterator then becomes the
    // end iterator instead of throwing, and the loop does nothing.
    std::error_code no_folder;
    for (const auto& entry : std::filesystem::directory_iterator(home.path() / "config" / "sayo", no_folder))
      if (entry.path().filename().string().starts_with("settings.json.bad-")) aside.push_back(sayo::test::read_file(entry.path()));
    EXPECT_EQ(aside, c.corrupt_file ? std::vector<std::string>{"{\"model\": "} : std::vector<std::string>{});
    // Holds for the first start too: a start-up that fails this early must not have written
    // default settings.
    EXPECT_FALSE(std::filesystem::exists(home.path() / "config" / "sayo" / "settings.json"));
  }
}

// "LEVEL target" of every line, after checking the line's shape.
std::vector<std::string> levels_and_targets(const std::string& out) {
  // Levels are right-aligned in five columns, which is why INFO and WARN carry a leading space
  // here. There is no room for colour codes, so callers set NO_COLOR to 1.
  static const std::regex line(
      R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z (TRACE|DEBUG| INFO| WARN|ERROR) ([^ ]+): (.*)$)");
  std::vector<std::string> seen;
  for (const auto& l : split_lines(out)) {
    std::smatch m;
    // A line of another shape is reported as a failure and then skipped, so the remaining lines
    // are still collected.
    EXPECT_TRUE(std::regex_match(l, m, line)) << l;
    if (m.empty()) continue;
    std::string level = m[1];
    // Drops the padding, so " WARN" becomes "WARN" and expectations can be written without it.
    level.erase(0, level.find_first_not_of(' '));
    seen.push_back(level + " " + m[2].str());
  }
  return seen;
}

TEST(Entry, TheLogFilterVariableSelectsLines) {
  // The lines appear in the order the probe writes them. By default the application's own target
  // starts at DEBUG and others at INFO, so the probe's TRACE lines and the debug line of
  // plain_component are missing.
  const std::vector<std::string> by_default{
      "DEBUG sayo_desktop_lib::probe", "INFO sayo_desktop_lib::probe", "WARN sayo_desktop_lib::probe",
      "ERROR sayo_desktop_lib::probe", "INFO other_crate::module",     "WARN other_crate::module",
      "ERROR other_crate::module",     "WARN spdlog",                  "INFO plain_component"};
  const std::vector<std::string> all_other{"TRACE other_crate::module", "DEBUG other_crate::module",
                                           "INFO other_crate::module", "WARN other_crate::module",
                                           "ERROR other_crate::module"};
  struct Case {
    std::optional<std::string> value;
    std::vector<std::string> expected;
  };
  // A bare target such as "other_crate" lets all its levels through, and a piece for a target
  // overrides the general level, as in "Off,sayo_desktop_lib::probe=TRACE". Level names ignore
  // case, and the number 4 acts as DEBUG.
  std::vector<Case> cases{
      {std::nullopt, by_default},
      {"", {}},
      {"OFF", {}},
      {"warn",
       {"WARN sayo_desktop_lib::probe", "ERROR sayo_desktop_lib::probe", "WARN other_crate::module",
        "ERROR other_crate::module", "WARN spdlog"}},
      {"other_crate", all_other},
      {"error,other_crate=trace", {}},
      {"Off,sayo_desktop_lib::probe=TRACE",
       {"TRACE sayo_desktop_lib::probe", "DEBUG sayo_desktop_lib::probe", "INFO sayo_desktop_lib::probe",
        "WARN sayo_desktop_lib::probe", "ERROR sayo_desktop_lib::probe"}},
      {"plain_component=4", {"DEBUG plain_component", "INFO plain_component"}},
      // One bad piece: the default filter, not the valid pieces.
      {"error,other_crate=loud", by_default},
      {"\xff", by_default},
  };
  // Index 5 is "error,other_crate=trace", whose expectation is joined from two parts. A case
  // inserted ahead of it shifts the index.
  cases[5].expected = {"ERROR sayo_desktop_lib::probe"};
  cases[5].expected.insert(cases[5].expected.end(), all_other.begin(), all_other.end());

  for (const auto& c : cases) {
    Env vars{{"NO_COLOR", "1"}};
    if (c.value) vars.emplace_back("SAYO_LOG", *c.value);
    const ChildResult r = run(LOG_PROBE, {"levels"}, vars);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(levels_and_targets(r.out), c.expected) << describe(vars) << "\n" << r.out;
  }
}

TEST(Entry, GlibRecordsShareTheFilterAndTheLineFormat) {
  struct Case {
    std::optional<std::string> value;
    std::vector<std::string> expected;
  };
  // A record without a domain gets the target "glib". GLib's MESSAGE level comes out as INFO and
  // CRITICAL as ERROR.
  const Case cases[] = {
      {std::nullopt, {"WARN Gtk", "INFO glib", "ERROR GLib-GIO"}},
      {"", {}},
      {"error", {"ERROR GLib-GIO"}},
      {"off,GLib-GIO=debug", {"DEBUG GLib-GIO", "ERROR GLib-GIO"}},
  };
  for (const auto& c : cases) {
    // With this variable GLib's default handler would print debug records as well. They must still
    // go through the filter, which hides DEBUG GLib-GIO by default.
    Env vars{{"NO_COLOR", "1"}, {"G_MESSAGES_DEBUG", "all"}};
    if (c.value) vars.emplace_back("SAYO_LOG", *c.value);
    const ChildResult r = run(LOG_PROBE, {"glib"}, vars);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(levels_and_targets(r.out), c.expected) << describe(vars) << "\n" << r.out;
    // Nothing goes around the filter onto standard error in GLib's own format.
    EXPECT_EQ(r.err, "") << describe(vars);
  }
  const ChildResult r = run(LOG_PROBE, {"glib"}, {{"NO_COLOR", "1"}});
  // Two spaces stand before WARN: the separator and the padding to five columns. This also checks
  // the message text, which levels_and_targets drops.
  const std::regex line(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z  WARN Gtk: probe warning)");
  ASSERT_FALSE(split_lines(r.out).empty()) << r.out;
  EXPECT_TRUE(std::regex_match(split_lines(r.out)[0], line)) << r.out;
}

TEST(Entry, LogLinesCarryFieldsAndColourFollowsNoColor) {
  struct Case {
    std::optional<std::string> no_color;
    bool escapes;
  };
  // An empty NO_COLOR counts as unset. Any other value turns colour off, even "0".
  const Case cases[] = {{std::nullopt, true}, {"", true}, {"1", false}, {"0", false}};
  for (const auto& c : cases) {
    // At "error" the probe leaves exactly two lines, one for each of its two targets.
    Env vars{{"SAYO_LOG", "error"}};
    if (c.no_color) vars.emplace_back("NO_COLOR", *c.no_color);
    const ChildResult r = run(LOG_PROBE, {"levels"}, vars);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(split_lines(r.out).size(), 2u) << r.out;
    EXPECT_EQ(r.out.find('\x1b') != std::string::npos, c.escapes) << describe(vars) << r.out;
    // Removes the colour codes, so one expectation serves the coloured and the plain cases. The
    // path shows that a value with a space is written without quotes.
    const std::string plain = std::regex_replace(r.out, std::regex("\x1b\\[[0-9;]*m"), "");
    EXPECT_NE(plain.find("ERROR sayo_desktop_lib::probe: probe n=1 path=/tmp/a b\n"), std::string::npos) << plain;
  }
}

TEST(Entry, LinesFromManyThreadsStayWhole) {
  const ChildResult r = run(LOG_PROBE, {"threads"}, {{"NO_COLOR", "1"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto lines = split_lines(r.out);
  EXPECT_EQ(lines.size(), 8u * 200u);
  // Over 3000 bytes a line, so output of the eight threads that got mixed would show up as a wrong
  // count or a broken body.
  const std::string body = " INFO sayo_desktop_lib::probe: " + std::string(3000, 'x') + " t=";
  const std::regex stamp(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z )");
  const std::regex tail(R"(\d i=\d+)");
  for (const auto& l : lines) {
    // The time stamp with its space takes 28 characters: 10 for the date, 1 for T, 15 for the time
    // with six decimals, 1 for Z and 1 for the space. The length check comes first because substr
    // throws when it starts past the end.
    ASSERT_GT(l.size(), 28 + body.size()) << l.substr(0, 200);
    ASSERT_TRUE(std::regex_match(l.substr(0, 28), stamp)) << l.substr(0, 200);
    ASSERT_EQ(l.substr(28, body.size()), body) << l.substr(0, 200);
    ASSERT_TRUE(std::regex_match(l.substr(28 + body.size()), tail)) << l.substr(28 + body.size());
  }
}

// The probe would return 0 if the second set-up were accepted, so status 101 shows that it was
// refused.
TEST(Entry, ASecondLogSinkIsAFatalFailure) {
  const ChildResult r = run(LOG_PROBE, {"twice"}, {});
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_NE(r.err.find("thread 'main' panicked:\nUnable to install global subscriber"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace sayo
