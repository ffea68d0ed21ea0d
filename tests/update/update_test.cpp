// The update check: version comparison, the manifest's reader, and whole checks against the
// loopback fake service.
#include <gtest/gtest.h>

#include <future>

#include "fake_service/fake_service.hpp"
#include "update/update.hpp"

namespace sayo::update {
namespace {

using namespace std::chrono_literals;
using fake::FakeService;
using fake::Reply;
using json::Json;

// Parts compare as numbers, so 1.10.0 beats 1.2.0. A missing or unreadable part counts as 0: "2"
// is 2.0.0, while "V1.3.0" becomes 0.3.0 and loses. Parts after the third, and suffixes starting
// with - or +, do not affect the result.
TEST(IsNewer, ComparesTheFirstThreeNumericParts) {
  struct Case {
    std::string_view a;
    bool newer;  // than 1.2.0
  };
  // 4294967295 is the largest value a 32-bit part can hold and still wins; one more turns the part
  // into 0, not a clamped maximum. "1..3" reads as 1.0.3, which is older than 1.2.0.
  const Case cases[] = {
      {"1.2.1", true},
      {"v1.3", true},
      {"vv1.3", true},  // every leading v goes
      {"2", true},
      {"1.10.0", true},
      {"4294967295", true},
      {" \t1.3.0\n", true},
      {"\xC2\xA0" "1.3.0\xE3\x80\x80", true},  // Unicode blanks: no-break space, ideographic space
      {"1.2.0", false},
      {"1.2.0-beta.1", false},
      {"1.2.0+build.9", false},
      {"1.2.0.9", false},
      {"1.2.x", false},
      {"1.2.+1", false},
      {"V1.3.0", false},  // an upper-case V spoils the first part
      {"-1.3.0", false},
      {"4294967296.0.0", false},  // too large for 32 bits: 0
      {"1..3", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_newer(c.a, "1.2.0"), c.newer) << c.a;
  EXPECT_FALSE(is_newer("1.2.0", "1.2.1"));
  // The second argument goes through the same reading: "v1.2" loses its v and gains a zero, giving
  // 1.2.0.
  EXPECT_TRUE(is_newer("1.2.1", "v1.2"));
  EXPECT_FALSE(is_newer("1.2", "1.2.0"));  // equal parts
}

// The arguments follow the order of the array form, version, release date, then URL, so expected
// entries read like the JSON beside them.
PlatformEntry entry(std::string version, std::optional<std::string> released, std::string url) {
  return PlatformEntry{std::move(version), std::move(released), std::move(url)};
}

TEST(DecodeManifest, ReadsBothFormsWithTheirDuplicateRules) {
  struct Case {
    std::string_view text;
    // The same map type as the manifest's own, so the two can be compared directly, contents and
    // all.
    std::map<std::string, PlatformEntry, std::less<>> platforms;
  };
  const Case cases[] = {
      {"{}", {}},
      {R"({"platforms":{}, "other": 1})", {}},
      {R"({"platforms":{"linux":{"version":"1.3.0","download_url":"https://d"}}})",
       {{"linux", entry("1.3.0", std::nullopt, "https://d")}}},
      {R"({"platforms":{"linux":{"version":"1","released_at":null,"download_url":"u","size":5}}})",
       {{"linux", entry("1", std::nullopt, "u")}}},
      {R"({"platforms":{"linux":{"version":"1","released_at":"2026-01-02","download_url":"u"}}})",
       {{"linux", entry("1", "2026-01-02", "u")}}},
      // A platform named twice: the later entry wins.
      {R"({"platforms":{"linux":{"version":"1","download_url":"a"},"linux":{"version":"2","download_url":"b"}}})",
       {{"linux", entry("2", std::nullopt, "b")}}},
      // Repeated keys the reader skips do not matter.
      {R"({"x":{"a":1,"a":2},"x":3,"platforms":{}})", {}},
      {R"({"platforms":{"linux":{"version":"1","download_url":"u","n":1,"n":2}}})", {{"linux", entry("1", std::nullopt, "u")}}},
      // Array forms.
      {"[]", {}},
      {R"([{"linux":["1.3.0",null,"https://d"],"macos":{"version":"9","download_url":"m"}}])",
       {{"linux", entry("1.3.0", std::nullopt, "https://d")}, {"macos", entry("9", std::nullopt, "m")}}},
      {R"([{"linux":["1.3.0","2026","u"]}])", {{"linux", entry("1.3.0", "2026", "u")}}},
      {" \n{\"platforms\":{}}\n ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto manifest = decode_manifest(c.text);
    // A failed assertion ends the whole test, not just this case, and the trace above names the
    // text that caused it.
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->platforms, c.platforms);
  }
}

TEST(DecodeManifest, RefusesWhatIsNotAManifest) {
  struct Case {
    std::string_view text;
    // Compared in full, so any change to the reader's wording shows up here.
    std::string_view error;
  };
  // Repeating a known field is refused, unlike a repeated platform name or a skipped key. Columns
  // count from 1, so in "{} x" the x is column 4. At the end of input the column is that of the
  // last byte read: the second line, "platforms": with its quotes and colon, has 12 characters,
  // and empty text gives column 0.
  const Case cases[] = {
      {R"({"platforms":null})", "invalid type: null, expected a map"},
      {R"({"platforms":[]})", "invalid type: sequence, expected a map"},
      {R"({"platforms":{},"platforms":{}})", "duplicate field `platforms`"},
      {R"({"platforms":{"linux":{"version":"1"}}})", "missing field `download_url`"},
      {R"({"platforms":{"linux":{"download_url":"u"}}})", "missing field `version`"},
      {R"({"platforms":{"linux":{"version":"1","version":"2","download_url":"u"}}})", "duplicate field `version`"},
      {R"({"platforms":{"linux":{"version":"1","download_url":"u","released_at":null,"released_at":"x"}}})",
       "duplicate field `released_at`"},
      {R"({"platforms":{"linux":{"version":1,"download_url":"u"}}})", "invalid type: integer `1`, expected a string"},
      {R"({"platforms":{"linux":{"version":"1","download_url":"u","released_at":5}}})",
       "invalid type: integer `5`, expected a string"},
      {R"({"platforms":{"linux":5}})", "invalid type: integer `5`, expected struct PlatformEntry"},
      // The earlier of two entries of one name is read too.
      {R"({"platforms":{"linux":{"version":1},"linux":{"version":"2","download_url":"b"}}})",
       "invalid type: integer `1`, expected a string"},
      {R"("manifest")", "invalid type: string \"manifest\", expected struct VersionManifest"},
      {"null", "invalid type: null, expected struct VersionManifest"},
      {R"([{},{}])", "invalid length 2, expected struct VersionManifest with 1 element"},
      {R"([null])", "invalid type: null, expected a map"},
      {R"([{"linux":["1.3.0","u"]}])", "invalid length 2, expected struct PlatformEntry with 3 elements"},
      {R"([{"linux":["1","a","b","c"]}])", "invalid length 4, expected struct PlatformEntry with 3 elements"},
      // Syntax errors name their line and column.
      {"<html>", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{\n\"platforms\":", "EOF while parsing a value at line 2 column 12"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto manifest = decode_manifest(c.text);
    ASSERT_FALSE(manifest);
    EXPECT_EQ(manifest.error(), c.error);
  }
  // Nesting deeper than any manifest needs is refused, not recursed into.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_FALSE(decode_manifest(deep));
  // After a repeated key the parser's own text stands; it quotes bytes that may end inside a
  // character, and the error still reads as UTF-8.
  auto cut = decode_manifest("{\"a\":1,\"a\":2,\"b\":\xC3\xA9}");
  ASSERT_FALSE(cut);
  EXPECT_NE(cut.error().find("invalid literal"), std::string::npos) << cut.error();
  EXPECT_TRUE(json::valid_utf8(cut.error())) << cut.error();
}

TEST(UpdateInfo, WritesItsKeysInOrder) {
  // The absent release date must be written as null, not left out, so readers of the JSON find the
  // same six keys each time.
  UpdateInfo info{"1.2.0", true, "1.3.0", "https://d", std::nullopt, "linux"};
  EXPECT_EQ(json::dump_compact(info.to_json()),
            R"({"current_version":"1.2.0","available":true,"latest_version":"1.3.0","download_url":"https://d",)"
            R"("released_at":null,"platform":"linux"})");
}

// Each test gets its own fake service and settings, so replies, recorded requests and changed base
// URLs do not carry over between tests.
class Check : public ::testing::Test {
 protected:
  FakeService service;
  api::SettingsSlot settings;

  // The service's address is known only once it has been constructed, so the settings are pointed
  // at it here, before any test body runs a check.
  void SetUp() override { settings.settings.api_base_url = service.base_url(); }

  // Old replies are cleared first, so the new one is what answers the next check even when a test
  // calls this in a loop.
  void serve(Reply reply) {
    service.clear_replies();
    service.set_reply("GET", "/version.json", std::move(reply));
  }
};

// The expected texts fix the current version at 1.2.0 and the platform at linux, so the cases hold
// only for a build with those values.
TEST_F(Check, AnswersThisPlatformsEntry) {
  struct Case {
    std::string_view name;
    Json manifest;
    std::string answer;
  };
  // The shared ending for manifests with no entry for this platform. That is a successful answer
  // with available false and three nulls, not an error.
  const std::string none = R"("latest_version":null,"download_url":null,"released_at":null,"platform":"linux"})";
  // An entry that is not newer still has its version and URL reported. Platform names match by
  // exact case: "Linux" at 9.0.0 is passed over. Plain http is accepted for the loopback address,
  // though the failure cases below refuse it for another host.
  const std::vector<Case> cases = {
      {"newer",
       Json{{"platforms", {{"linux", {{"version", "1.3.0"}, {"released_at", "2026-02-01"}, {"download_url", "https://d/s.deb"}}}}}},
       R"({"current_version":"1.2.0","available":true,"latest_version":"1.3.0","download_url":"https://d/s.deb",)"
       R"("released_at":"2026-02-01","platform":"linux"})"},
      {"same version",
       Json{{"platforms", {{"linux", {{"version", "1.2.0"}, {"download_url", "https://d/s.deb"}}}}}},
       R"({"current_version":"1.2.0","available":false,"latest_version":"1.2.0","download_url":"https://d/s.deb",)"
       R"("released_at":null,"platform":"linux"})"},
      {"other platforms only",
       Json{{"platforms", {{"macos", {{"version", "9.0.0"}, {"download_url", "https://m"}}},
                           {"Linux", {{"version", "9.0.0"}, {"download_url", "https://l"}}}}}},
       R"({"current_version":"1.2.0","available":false,)" + none},
      {"no platforms", Json::object(), R"({"current_version":"1.2.0","available":false,)" + none},
      {"loopback http download", Json{{"platforms", {{"linux", {{"version", "2"}, {"download_url", "http://127.0.0.1:9/x"}}}}}},
       R"({"current_version":"1.2.0","available":true,"latest_version":"2","download_url":"http://127.0.0.1:9/x",)"
       R"("released_at":null,"platform":"linux"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(Reply::json(200, c.manifest));
    auto info = check_for_update(settings);
    ASSERT_TRUE(info) << info.error();
    // The whole JSON text is compared, so a wrong value, a lost null or a changed key order all
    // fail.
    EXPECT_EQ(json::dump_compact(info->to_json()), c.answer);
  }
}

TEST_F(Check, SendsOnePlainGetToVersionJson) {
  // Extra slashes at the end of the base URL must be trimmed before the path is added, otherwise
  // the request would go to "///version.json".
  settings.settings.api_base_url = service.base_url() + "//";
  // No reply is set here, so the check relies on the fake service answering this path by itself
  // with a manifest that decodes.
  ASSERT_TRUE(check_for_update(settings));
  auto requests = service.requests();
  // Asserted before indexing into the list. A count of one also rules out a retry or a second
  // lookup.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/version.json");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].header("User-Agent"), "SayoDesktop/1.2.0");
  EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
}

// The cases follow the order of the steps: status first, then decoding, then the download URL. The
// first step to fail supplies the whole error text.
TEST_F(Check, FailsWithTheTextOfTheStepThatFailed) {
  struct Case {
    std::string_view name;
    Reply reply;
    std::string error;
  };
  // The 404 body is "{}", which would decode as an empty manifest, so the status must be judged
  // before the body. 304 fails as well, because it brings no manifest to read. The script case
  // uses the raw-string delimiter j because its text contains a closing parenthesis followed by a
  // quote, which would end an ordinary raw string.
  const std::vector<Case> cases = {
      {"404", Reply::json(404, "{}"), "update check failed: 404 Not Found"},
      {"500", Reply::text(500, "oops"), "update check failed: 500 Internal Server Error"},
      {"304", Reply::empty(304), "update check failed: 304 Not Modified"},
      {"HTML page", Reply::text(200, "<!doctype html><p>hi</p>", "text/html"),
       "decode manifest: expected value at line 1 column 1"},
      {"entry without download_url", Reply::json(200, R"({"platforms":{"linux":{"version":"1.3.0"}}})"),
       "decode manifest: missing field `download_url`"},
      {"plain-http download", Reply::json(200, R"({"platforms":{"linux":{"version":"1.3.0","download_url":"http://d.example/x"}}})"),
       "download_url is not an https URL"},
      {"script download", Reply::json(200, R"j({"platforms":{"linux":{"version":"1.3.0","download_url":"javascript:alert(1)"}}})j"),
       "download_url is not an https URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(c.reply);
    auto info = check_for_update(settings);
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error(), c.error);
  }

  // Transport failures answer the HTTP client's own text.
  Reply cut = Reply::json(200, R"({"platforms":{}})");
  // Cutting the reply short after a 200 status makes reading the body fail. That must surface as a
  // transport error naming the URL, not be passed on to the decoder as a broken manifest.
  cut.cut_after = 5;
  serve(cut);
  auto cut_short = check_for_update(settings);
  ASSERT_FALSE(cut_short);
  EXPECT_NE(cut_short.error().find("version.json"), std::string::npos) << cut_short.error();
  EXPECT_FALSE(cut_short.error().starts_with("decode manifest")) << cut_short.error();

  // Here the connection closes without any answer, so there is no status to report and the
  // client's text is returned.
  serve(Reply::dropped());
  auto dropped = check_for_update(settings);
  ASSERT_FALSE(dropped);
  EXPECT_NE(dropped.error().find("version.json"), std::string::npos) << dropped.error();

  // Port 1 on loopback is expected to have no listener, so connecting fails at once; the message
  // must still name the full address with the path added.
  settings.settings.api_base_url = "http://127.0.0.1:1";
  auto refused = check_for_update(settings);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("127.0.0.1:1/version.json"), std::string::npos) << refused.error();

  settings.settings.api_base_url = "not a url";
  // Just the failure is checked, since the wording for an unparsable URL is left to the client.
  EXPECT_FALSE(check_for_update(settings));
}

TEST_F(Check, GivesUpAfterTenSeconds) {
  // One server that never answers, one that sends its headers and then stalls the body.
  FakeService stalled_body;
  service.set_reply("GET", "/version.json", Reply::json(200, "{}").after(60s));
  // The headers arrive promptly here, so a limit covering just the wait for a response would never
  // fire; the time limit has to include reading the body.
  stalled_body.set_reply("GET", "/version.json", Reply::stalled_body(200, R"({"platforms":{}})"));
  // Separate settings let the two checks run at the same time against different addresses without
  // sharing a slot.
  api::SettingsSlot body_settings;
  body_settings.settings.api_base_url = stalled_body.base_url();

  const auto start = std::chrono::steady_clock::now();
  // The async policy starts a thread straight away. A deferred call would run inside get(), one
  // after the other, and the waits would add up to about twenty seconds.
  auto silent = std::async(std::launch::async, [&] { return check_for_update(settings); });
  auto body = std::async(std::launch::async, [&] { return check_for_update(body_settings); });
  auto silent_result = silent.get();
  auto body_result = body.get();
  // Measured after both results are in, so it reflects the slower of the two checks.
  const auto elapsed = std::chrono::steady_clock::now() - start;

  ASSERT_FALSE(silent_result);
  ASSERT_FALSE(body_result);
  // Leaving out the first letter accepts both "Timed out" and "timed out".
  EXPECT_NE(silent_result.error().find("imed out"), std::string::npos) << silent_result.error();
  EXPECT_NE(body_result.error().find("imed out"), std::string::npos) << body_result.error();
  // The half second below ten allows for timer slack while still catching a check that gives up
  // far too early.
  EXPECT_GE(elapsed, 9500ms);
  // Thirty seconds leaves room for a slow machine yet stays well under the 60-second reply delay,
  // so the late reply cannot be what ended the wait.
  EXPECT_LT(elapsed, 30s);
}

}  // namespace
}  // namespace sayo::update
