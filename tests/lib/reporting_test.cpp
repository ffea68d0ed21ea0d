#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "lib/backtrace.hpp"
#include "lib/envelope_server.hpp"
#include "lib/reporting.hpp"

namespace sayo::reporting {
namespace {

using namespace std::chrono_literals;
using sayo::test_support::EnvelopeServer;
using sayo::test_support::parse_envelope;

TEST(Dsn, ParsesEveryPartAndNamesTheEnvelopeEndpoint) {
  struct Case {
    std::string_view text;
    std::string_view key, secret, host;
    std::optional<std::uint16_t> port;
    std::string_view path, project, url;
  };
  const Case cases[] = {
      {"https://abc123@o1.ingest.sentry.io/4506", "abc123", "", "o1.ingest.sentry.io", std::nullopt, "", "4506",
       "https://o1.ingest.sentry.io/api/4506/envelope/"},
      {"http://pub:sec@127.0.0.1:9000/42", "pub", "sec", "127.0.0.1", 9000, "", "42",
       "http://127.0.0.1:9000/api/42/envelope/"},
      {"HTTPS://k@host/sub/dir/7/", "k", "", "host", std::nullopt, "sub/dir/", "7", "https://host/sub/dir/api/7/envelope/"},
      {"http://k@[::1]:8080/3", "k", "", "[::1]", 8080, "", "3", "http://[::1]:8080/api/3/envelope/"},
      {"http://k@h/5?x=1", "k", "", "h", std::nullopt, "", "5", "http://h/api/5/envelope/"},
      // Bytes beyond ASCII in the path are percent-encoded in the address, not sent raw.
      {"https://k@h/p\xC3\xA4/\xFF/7", "k", "", "h", std::nullopt, "p\xC3\xA4/\xFF/", "7",
       "https://h/p%C3%A4/%FF/api/7/envelope/"},
  };
  for (const auto& c : cases) {
    auto dsn = parse_dsn(c.text);
    ASSERT_TRUE(dsn.has_value()) << c.text << ": " << dsn.error();
    EXPECT_EQ(dsn->public_key, c.key) << c.text;
    EXPECT_EQ(dsn->secret_key, c.secret) << c.text;
    EXPECT_EQ(dsn->host, c.host) << c.text;
    EXPECT_EQ(dsn->port, c.port) << c.text;
    EXPECT_EQ(dsn->path, c.path) << c.text;
    EXPECT_EQ(dsn->project_id, c.project) << c.text;
    EXPECT_EQ(dsn->envelope_url(), c.url) << c.text;
    EXPECT_EQ(dsn->text, c.text);
  }
}

TEST(Dsn, RefusesMalformedValuesWithAReason) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"not a dsn", "invalid url"},
      {"", "invalid url"},
      {"abc@host/1", "invalid url"},
      {"ftp://k@host/1", "no valid scheme"},
      {"file://k@host/1", "no valid scheme"},
      {"https://host/1", "username is empty"},
      {"https://@host/1", "username is empty"},
      {"https://:secret@host/1", "username is empty"},
      {"https://k@/1", "invalid host"},
      {"https://k@[8:1]/1", "invalid host"},
      {"https://k@ho st/1", "invalid url"},
      {"https://k@host:0/1", "invalid port"},
      {"https://k@host:65536/1", "invalid port"},
      {"https://k@host:/1", "invalid port"},
      {"https://k@host:12ab/1", "invalid port"},
      {"https://k@host", "empty path"},
      {"https://k@host/", "empty path"},
      {"https://k@host/a/b!c", "invalid project id"},
  };
  for (const auto& [text, reason] : cases) {
    auto dsn = parse_dsn(text);
    ASSERT_FALSE(dsn.has_value()) << text;
    EXPECT_EQ(dsn.error(), reason) << text;
  }
}

TEST(Dsn, AuthHeaderCarriesKeyClientAndOptionalSecret) {
  EXPECT_EQ(parse_dsn("https://pub@h/1")->auth_header(kClientName),
            "Sentry sentry_version=7, sentry_key=pub, sentry_client=sayo-desktop/1.2.0");
  EXPECT_EQ(parse_dsn("https://pub:sec@h/1")->auth_header(kClientName),
            "Sentry sentry_version=7, sentry_key=pub, sentry_client=sayo-desktop/1.2.0, sentry_secret=sec");
}

TEST(ReportingDecision, FollowsTheTwoVariablesAndTheBuiltInDsn) {
  using Source = Decision::Source;
  struct Case {
    std::optional<std::string> disable, dsn;
    std::string_view built_in;
    Source source;
    std::optional<std::string> chosen;
    bool dsn_read;
  };
  const std::string bad_utf8 = "\xff\xfe";
  const Case cases[] = {
      {"1", "https://k@h/1", "https://b@h/2", Source::disabled, std::nullopt, false},
      {"1", "not a dsn", "", Source::disabled, std::nullopt, false},
      {"true", "https://k@h/1", "", Source::dsn_variable, "https://k@h/1", true},
      {"0", "https://k@h/1", "", Source::dsn_variable, "https://k@h/1", true},
      {"", "https://k@h/1", "", Source::dsn_variable, "https://k@h/1", true},
      {"1 ", "https://k@h/1", "", Source::dsn_variable, "https://k@h/1", true},
      {" 1", "not a dsn", "", Source::dsn_variable, "not a dsn", true},
      {std::nullopt, "", "https://b@h/2", Source::dsn_empty, std::nullopt, true},
      {std::nullopt, std::nullopt, "https://b@h/2", Source::built_in, "https://b@h/2", true},
      {std::nullopt, bad_utf8, "https://b@h/2", Source::built_in, "https://b@h/2", true},
      {std::nullopt, std::nullopt, "", Source::built_in_empty, std::nullopt, true},
      {bad_utf8, std::nullopt, "https://b@h/2", Source::built_in, "https://b@h/2", true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> asked;
    const auto lookup = [&](std::string_view name) -> std::optional<std::string> {
      asked.emplace_back(name);
      if (name == "SAYO_SENTRY_DISABLE") return c.disable;
      if (name == "SAYO_SENTRY_DSN") return c.dsn;
      return std::nullopt;
    };
    const Decision d = decide(lookup, c.built_in);
    const std::string label = c.disable.value_or("<unset>") + " / " + c.dsn.value_or("<unset>");
    EXPECT_EQ(d.source, c.source) << label;
    EXPECT_EQ(d.dsn, c.chosen) << label;
    EXPECT_EQ(d.dsn_read, c.dsn_read) << label;
    const bool looked_at_dsn = std::ranges::find(asked, "SAYO_SENTRY_DSN") != asked.end();
    EXPECT_EQ(looked_at_dsn, c.dsn_read) << label;
  }
}

TEST(ReportingRelease, IsFilledOnceWithPackageAndVersion) {
  const std::string_view first = fill_release();
  EXPECT_EQ(first, "sayo-desktop@1.2.0");
  EXPECT_EQ(fill_release().data(), first.data());  // the same cell, never re-formed
  EXPECT_EQ(RELEASE, "sayo-desktop@1.2.0");
}

PanicInfo sample_failure(std::string message) {
  PanicInfo info;
  info.message = std::move(message);
  info.thread = "sayo-audio";
  info.frames = capture_frames();
  return info;
}

TEST(ReportingEvent, IsAFatalUnhandledPanicWithFramesOldestFirstAndNoUser) {
  ClientOptions options;
  options.dsn = *parse_dsn("https://pub@h/1");
  options.release = fill_release();
  const PanicInfo info = sample_failure("index out of range");
  ASSERT_GE(info.frames.size(), 2u);
  const std::string id = new_event_id();
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << id;
  EXPECT_NE(new_event_id(), id);

  const auto event = build_event(info, options, id, std::chrono::system_clock::now());
  EXPECT_EQ(event["event_id"], id);
  EXPECT_EQ(event["level"], "fatal");
  EXPECT_EQ(event["platform"], "native");
  EXPECT_EQ(event["release"], "sayo-desktop@1.2.0");
  EXPECT_EQ(event["environment"], "production");
  EXPECT_TRUE(std::regex_match(event["timestamp"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)")));
  EXPECT_FALSE(event.contains("user"));
  EXPECT_FALSE(event.contains("server_name"));
  const auto& exception = event["exception"]["values"][0];
  EXPECT_EQ(exception["type"], "panic");
  EXPECT_EQ(exception["value"], "index out of range");
  EXPECT_EQ(exception["mechanism"], (nlohmann::json{{"type", "panic"}, {"handled", false}}));
  const auto& frames = exception["stacktrace"]["frames"];
  ASSERT_EQ(frames.size(), info.frames.size());
  char innermost[32];
  std::snprintf(innermost, sizeof innermost, "0x%lx", static_cast<unsigned long>(info.frames.front()));
  EXPECT_EQ(frames.back()["instruction_addr"], innermost);
  for (const char* ctx : {"os", "device", "runtime"}) {
    EXPECT_EQ(event["contexts"][ctx]["type"], ctx);
  }
  EXPECT_EQ(event["contexts"]["os"]["name"], "Linux");
}

TEST(ReportingEvent, EnvelopeHeaderItemLengthAndPayloadAgree) {
  const auto dsn = *parse_dsn("https://pub@h/1");
  ClientOptions options;
  options.dsn = dsn;
  options.release = fill_release();
  const std::string id = new_event_id();
  // Multi-byte text and a newline in the message must not upset the length or the lines.
  const auto event = build_event(sample_failure("caf\xc3\xa9\nline two \xff"), options, id, std::chrono::system_clock::now());
  const auto parsed = parse_envelope(build_envelope(event, dsn, id, std::chrono::system_clock::now()));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->header["event_id"], id);
  EXPECT_EQ(parsed->header["dsn"], "https://pub@h/1");
  EXPECT_TRUE(parsed->header.contains("sent_at"));
  EXPECT_EQ(parsed->item["type"], "event");
  EXPECT_EQ(parsed->item["length"], parsed->payload_bytes);
  EXPECT_EQ(parsed->event["event_id"], id);
  EXPECT_EQ(parsed->event["exception"]["values"][0]["value"], "caf\xc3\xa9\nline two \xef\xbf\xbd");
}

TEST(ReportingClient, SendsOneEnvelopePerFailureToTheDsnsEndpoint) {
  for (const std::string rest : {"42", "sub/path/42"}) {
    EnvelopeServer server;
    ClientOptions options;
    options.dsn = *parse_dsn(server.dsn(rest));
    options.release = fill_release();
    auto client = Client::create(options);
    client->capture_fatal(sample_failure("first"));
    ASSERT_TRUE(client->flush(10s));
    const auto posts = server.posts();
    ASSERT_EQ(posts.size(), 1u) << rest;
    EXPECT_EQ(posts[0].path, rest == "42" ? "/api/42/envelope/" : "/sub/path/api/42/envelope/");
    EXPECT_EQ(posts[0].auth, "Sentry sentry_version=7, sentry_key=public, sentry_client=sayo-desktop/1.2.0");
    EXPECT_EQ(posts[0].content_type, "application/x-sentry-envelope");
    const auto parsed = parse_envelope(posts[0].body);
    ASSERT_TRUE(parsed.has_value()) << posts[0].body;
    EXPECT_EQ(parsed->event["exception"]["values"][0]["value"], "first");
    EXPECT_EQ(parsed->header["event_id"], parsed->event["event_id"]);
  }
}

TEST(ReportingClient, FlushGivesUpAtItsLimitWhileTheServiceStalls) {
  EnvelopeServer server(EnvelopeServer::Mode::stall);
  ClientOptions options;
  options.dsn = *parse_dsn(server.dsn());
  options.release = fill_release();
  auto client = Client::create(options);
  client->capture_fatal(sample_failure("stalled"));
  ASSERT_TRUE(server.wait_for_posts(1, 10s));
  EXPECT_FALSE(client->flush(200ms));
  server.release();
  EXPECT_TRUE(client->flush(10s));
}

TEST(ReportingClient, DoesNotFollowRedirectsAndSurvivesAnUnreachableService) {
  {
    EnvelopeServer server(EnvelopeServer::Mode::redirect);
    ClientOptions options;
    options.dsn = *parse_dsn(server.dsn());
    auto client = Client::create(options);
    client->capture_fatal(sample_failure("redirected"));
    ASSERT_TRUE(client->flush(10s));
    EXPECT_EQ(server.posts().size(), 1u);
  }
  int closed_port = 0;
  {
    EnvelopeServer gone;
    closed_port = gone.port();
  }
  ClientOptions options;
  options.dsn = *parse_dsn("http://k@127.0.0.1:" + std::to_string(closed_port) + "/1");
  auto client = Client::create(options);
  client->capture_fatal(sample_failure("nobody listens"));
  EXPECT_TRUE(client->flush(10s));  // the attempt ended; nothing is left queued
}

// The whole hook chain in one process: the client's capture, the previous hook, the flush.
TEST(ReportingHooks, AFailureIsPrintedRecordedAndFlushedBeforeTheHookReturns) {
  EnvelopeServer server;
  std::vector<std::string> printed;
  set_panic_hook([&](const PanicInfo& info) { printed.push_back(info.message); });
  const std::string dsn = server.dsn();
  const auto guard = init_error_reporting(
      [&](std::string_view name) -> std::optional<std::string> {
        if (name == "SAYO_SENTRY_DSN") return dsn;
        return std::nullopt;
      },
      "");
  ASSERT_TRUE(guard.enabled());
  EXPECT_EQ(current_client(), guard.client);
  EXPECT_EQ(guard.client->options().release, "sayo-desktop@1.2.0");
  EXPECT_EQ(guard.client->options().environment, "production");
  install_flush_hook();

  report_panic("hook chain failure");

  EXPECT_EQ(printed, std::vector<std::string>{"hook chain failure"});
  // The flush hook has waited for the send, so the post is already there.
  const auto posts = server.posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(parse_envelope(posts[0].body)->event["exception"]["values"][0]["value"], "hook chain failure");
  set_panic_hook(nullptr);
}

}  // namespace
}  // namespace sayo::reporting
