// get_terms and refresh_terms through the command registry against the loopback fake service:
// every refresh outcome with what terms.json holds afterwards, the conditional GET on the stored
// entity tag, a cache that cannot be written, and the refresh at start-up.
#include <gtest/gtest.h>

#include "log/log.hpp"
#include "runtime/task.hpp"
#include "terms/support.hpp"

namespace sayo::test {
namespace {

using fake::Reply;

// Expected both when the client holds no token and nothing is sent, and when the service answers
// 401.
constexpr const char* kUnauthorized = "unauthorized \u2014 please sign in again";

// Each row starts from the same old cache (tag "old", term Old, limit 7, stamp 5), gets one reply,
// and is then judged twice: by the view the command answers and by the file left on disk. A 304
// also rewrites the file, with the same tag, list and limit but a new stamp. A failed refresh
// leaves the file untouched.
TEST(RefreshTerms, EachOutcomeLeavesTerms_jsonAsItShould) {
  // The limit 9 differs from the old cache's 7, so a stored limit shows which of the two it came
  // from.
  const std::string fresh_body = R"({"data":[)" + term_json("t1", "New") + R"(],"meta":{"limit":9}})";
  struct Case {
    const char* name;
    std::optional<Reply> reply;  // none: signed out, nothing may be sent
    // An expected text ending in ": " is matched only as a prefix, for the rows where the rest of
    // the message is not pinned down.
    std::optional<std::string> error;  // the view's error; none: null
    bool rewritten;
    // When rewritten: what the file then holds.
    std::optional<std::string> etag = std::nullopt;
    std::string written = "Old";
    std::uint64_t limit = 7;
  };
  // The tag rows show what is stored: a weak tag with a space and a tab is kept as it came, while
  // a tag with a byte above 0x7E is dropped and the new list is still accepted. A 204 has no body
  // to decode and so counts as a failure, not as an empty list.
  const Case cases[] = {
      {"304", Reply::empty(304), std::nullopt, true, "\"old\"", "Old", 7},
      {"200 with an etag", Reply::json(200, fresh_body).with_header("ETag", "\"v2\""), std::nullopt, true, "\"v2\"",
       "New", 9},
      {"200 without an etag", Reply::json(200, fresh_body), std::nullopt, true, std::nullopt, "New", 9},
      {"200 with a weak etag holding a space and a tab", Reply::json(200, fresh_body).with_header("ETag", "W/\"a b\tc\""),
       std::nullopt, true, "W/\"a b\tc\"", "New", 9},
      {"200 with an etag holding a byte above 0x7E", Reply::json(200, fresh_body).with_header("ETag", "\"caf\xc3\xa9\""),
       std::nullopt, true, std::nullopt, "New", 9},
      {"200 without meta", Reply::json(200, R"({"data":[)" + term_json("t1", "New") + "]}"), std::nullopt, true,
       std::nullopt, "New", 0},
      {"200 with repeated unknown keys at any depth",
       Reply::json(200, R"({"data":[{"id":"t1","written_form":"New","x":1,"x":2}],"x":[],"x":{"y":1,"y":2},)"
                        R"("meta":{"limit":9,"z":true,"z":false}})"),
       std::nullopt, true, std::nullopt, "New", 9},
      {"200 with a repeated listed key", Reply::json(200, R"({"data":[],"meta":{"limit":1,"limit":2}})"),
       "protocol error: decode response: duplicate field `limit` \u2014 body: "
       R"({"data":[],"meta":{"limit":1,"limit":2}})",
       false},
      {"200 with meta null", Reply::json(200, R"({"data":[],"meta":null})"),
       "protocol error: decode response: invalid type: null, expected struct TermsMeta \u2014 body: "
       R"({"data":[],"meta":null})",
       false},
      {"204 without a body", Reply::empty(204), "protocol error: decode response: ", false},
      {"signed out", std::nullopt, kUnauthorized, false},
      {"401", Reply::json(401, R"({"message":"Unauthenticated."})"), kUnauthorized, false},
      {"402 with a message", Reply::json(402, R"({"message":"Upgrade to keep going.","reason":"x"})"),
       "Upgrade to keep going.", false},
      {"402 without one", Reply::json(402, "{}"), "You've hit your plan limit.", false},
      {"404", Reply::text(404, "no such thing"), "client error: unexpected status 404 Not Found: no such thing", false},
      {"409", Reply::text(409, "busy"), "client error: unexpected status 409 Conflict: busy", false},
      {"413", Reply::text(413, "too big"), "client error: 413 payload too large: too big", false},
      {"422", Reply::json(422, R"({"errors":{"x":["bad"]}})"), "validation failed", false},
      {"503", Reply::text(503, "down for a bit"), "server error: 503 Service Unavailable: down for a bit", false},
      {"no reply", Reply::dropped(), "network error: ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dictionary d;
    d.write_cache(old_cache());
    // The raw text is kept, not the parsed cache, so even a rewrite with equal content but a
    // different stamp or layout would be noticed.
    const std::string before = d.cache_text();
    if (c.reply) d.service.enqueue("GET", "/api/terms", *c.reply);
    else d.sign_out();
    // Taken before the call, so a saved stamp at or above it must be new; the old cache's stamp is
    // 5.
    const auto started = terms::now_secs();

    Json answer = d.call("refresh_terms");
    // The command succeeds even when the refresh fails. The failure travels in the view's error
    // field, next to the cached terms.
    ASSERT_EQ(answer["ok"], true) << answer;
    const Json& view = answer["value"];
    if (!c.error) {
      EXPECT_EQ(view["error"], nullptr);
    } else if (std::string_view(*c.error).ends_with(": ")) {
      EXPECT_TRUE(view["error"].get<std::string>().starts_with(*c.error)) << view["error"];
    } else {
      EXPECT_EQ(view["error"], *c.error);
    }
    // Exactly one request for each row with a reply, so a 503 or a dropped connection is not
    // retried; signed out sends none.
    EXPECT_EQ(d.terms_requests().size(), c.reply ? 1u : 0u);

    if (!c.rewritten) {
      EXPECT_EQ(d.cache_text(), before);
      EXPECT_EQ(view["terms"][0]["written_form"], "Old") << "the cached copy is shown";
      EXPECT_EQ(view["fetched_at"], 5);
      continue;
    }
    // Read back from disk, so these checks concern what was saved and not what the view claims.
    auto saved = d.load_cache();
    EXPECT_EQ(saved.etag, c.etag);
    ASSERT_EQ(saved.terms.size(), 1u);
    EXPECT_EQ(saved.terms[0].written_form, c.written);
    EXPECT_EQ(saved.limit, c.limit);
    EXPECT_GE(saved.fetched_at.value_or(0), started);
    EXPECT_EQ(view["terms"][0]["written_form"], c.written);
    // The file keeps the 0 that a reply without meta gives, and only the view turns it into 500.
    EXPECT_EQ(view["limit"], c.limit == 0 ? 500 : c.limit);
    EXPECT_EQ(view["fetched_at"], *saved.fetched_at);
  }
}

TEST(RefreshTerms, SendsTheStoredEtagBackExactlyAndOnlyWhenThereIsOne) {
  Dictionary d;
  d.service.model().set_terms(Json::parse("[" + term_json("t1", "Kubernetes") + "]"), 50);
  // The index counts the GETs sent since the test began: 0 is the first fetch, 1 the unchanged
  // one, 2 the changed list, 3 takes the reply without a tag, 4 follows it, 5 takes the empty tag
  // and 6 sends it back. Adding a refresh in the middle shifts the later numbers.
  auto if_none_match = [&](std::size_t i) { return d.service.requests("GET", "/api/terms").at(i).header("If-None-Match"); };

  // No terms.json yet: an unconditional GET, and the file is made.
  EXPECT_EQ(d.call("refresh_terms")["value"]["count"], 1);
  EXPECT_EQ(if_none_match(0), std::nullopt);
  const auto etag = d.load_cache().etag;
  ASSERT_TRUE(etag);

  // Unchanged: a 304, the same list, a new stamp.
  auto stamped = d.load_cache();
  // Setting the stamp back to 1 makes the renewal visible even when both refreshes happen within
  // the same second.
  stamped.fetched_at = 1;
  d.write_cache(stamped);
  auto unchanged = d.call("refresh_terms")["value"];
  EXPECT_EQ(if_none_match(1), etag);
  EXPECT_EQ(unchanged["terms"][0]["written_form"], "Kubernetes");
  EXPECT_EQ(unchanged["limit"], 50);
  EXPECT_GT(d.load_cache().fetched_at.value_or(0), 1u);

  // Changed on the service: the stored tag no longer matches and the new list arrives.
  d.service.model().set_terms(Json::parse("[" + term_json("t2", "Postgres") + "]"), 50);
  EXPECT_EQ(d.call("refresh_terms")["value"]["terms"][0]["written_form"], "Postgres");
  // The 304 before this kept the first tag in the file, so the third request still carries it.
  EXPECT_EQ(if_none_match(2), etag);

  // A reply without a tag drops the stored one, so the next GET is unconditional.
  d.service.enqueue("GET", "/api/terms", Reply::json(200, R"({"data":[]})"));
  // This call uses up the queued reply and clears the stored tag; the next one is the request
  // under test.
  d.call("refresh_terms");
  d.call("refresh_terms");
  EXPECT_EQ(if_none_match(4), std::nullopt);

  // An empty tag is a tag: it is stored and sent back as an empty header, not left out.
  d.service.enqueue("GET", "/api/terms", Reply::json(200, R"({"data":[]})").with_header("ETag", ""));
  d.call("refresh_terms");
  // The stored tag is an optional holding an empty string, which is not the same as no tag. A
  // check for emptiness in place of presence would lose the header below.
  EXPECT_EQ(d.load_cache().etag, "");
  d.call("refresh_terms");
  EXPECT_EQ(if_none_match(6), "");
}

TEST(RefreshTerms, CacheThatCannotBeWrittenStillAnswersTheFreshList) {
  Dictionary d;
  d.write_cache(old_cache());
  // A folder in the temporary file's place makes the save fail while the existing terms.json stays
  // readable.
  fs::create_directories(d.cache().parent_path() / "terms.json.tmp");
  d.service.model().set_terms(Json::parse("[" + term_json("t1", "Fresh") + "]"));
  log::CaptureLogs logs;
  auto view = d.call("refresh_terms")["value"];
  EXPECT_EQ(view["terms"][0]["written_form"], "Fresh");
  // The refresh itself succeeded, so the failed save is reported in the log and not in the view.
  EXPECT_EQ(view["error"], nullptr);
  EXPECT_TRUE(logs.contains("WARN sayo_desktop_lib::terms: terms cache save failed"));
  // get_terms reads the file again, so it still shows the old list: the fresh one existed only in
  // the refresh's answer.
  EXPECT_EQ(d.call("get_terms")["value"]["terms"][0]["written_form"], "Old");
}

TEST(GetTerms, AnswersTheCachedCopyWithoutAskingTheService) {
  Dictionary d;
  EXPECT_EQ(d.call("get_terms"), ok({{"terms", Json::array()}, {"count", 0}, {"limit", 500}, {"fetched_at", nullptr},
                                     {"error", nullptr}}));
  d.write_cache(old_cache());
  auto view = d.call("get_terms")["value"];
  EXPECT_EQ(view["terms"][0], Json::parse(R"({"id":"t0","written_form":"Old","spoken_forms":["old one"],)"
                                          R"("enabled":true,"source":"user"})"));
  EXPECT_EQ(view["limit"], 7);
  // Counts requests to any path, so it also rules out calls outside the terms routes.
  EXPECT_EQ(d.service.request_count(), 0u);
  // The view keeps its keys in order on the wire.
  EXPECT_EQ(keys_in_order(answer_value_text(d.h.probe->invoke("main", "get_terms"))),
            (std::vector<std::string>{"terms", "count", "limit", "fetched_at", "error"}));
}

// ---- the refresh at start-up ----

struct Startup {
  TempDir dir;
  fake::FakeService service;
  ShellApp app = shell_app();
  std::shared_ptr<FakeShortcuts> shortcuts = std::make_shared<FakeShortcuts>();
  commands::StartedTasks tasks;
  std::shared_ptr<commands::AppData> data;

  // The token is issued in both cases; only the restored account differs. That makes the account,
  // and not a usable token, the thing that decides whether set-up refreshes.
  void run(bool restored) {
    auto inputs = setup_inputs(dir.path());
    inputs.api->client.base_url = service.base_url();
    inputs.api->client.token = service.model().issue_token(fake::ServiceModel::kDefaultEmail);
    if (restored) inputs.account = api::Account{};
    // A failed assertion returns from this function alone and leaves `data` null, which is why the
    // destructor tests it.
    ASSERT_TRUE(commands::run_setup(*app.app, std::move(inputs), setup_env(dir.path(), shortcuts), &tasks));
    data = app.app->state<commands::AppData>();
  }

  // Runs before the members are destroyed: the hotkey is settled, the engine is told to shut down,
  // and the loop is pumped until both tasks have finished while the application and the service
  // still exist. A task that was never started counts as finished.
  ~Startup() {
    settle_hotkey(tasks, data);
    if (data) data->state_events.send(state::event::Shutdown{});
    host::headless::pump_until([&] {
      return (!tasks.machine || tasks.machine->is_finished()) && (!tasks.bridge || tasks.bridge->is_finished());
    });
  }
};

TEST(RefreshAtStart, RestoredAccountRefreshesOnceAndReportsFailureOnlyAtDebug) {
  {
    Startup s;
    s.service.model().set_terms(Json::parse("[" + term_json("t1", "Sayo") + "]"));
    s.run(true);
    ASSERT_TRUE(s.service.wait_for_request("GET", "/api/terms"));
    // The request arriving does not mean the reply has been saved, so the file is waited for
    // separately before it is loaded.
    ASSERT_TRUE(host::headless::pump_until([&] { return fs::exists(s.data->terms_cache_path); }));
    EXPECT_EQ(terms::TermsCache::load_from(s.data->terms_cache_path).terms.at(0).written_form, "Sayo");
    EXPECT_EQ(terms_requests(s.service), std::vector<std::string>{"GET /api/terms"});
  }
  {
    // Declared before the application so that it is already capturing during set-up and outlives
    // the tasks that log.
    log::CaptureLogs logs;
    Startup s;
    s.service.enqueue("GET", "/api/terms", Reply::text(500, "oops"));
    s.run(true);
    ASSERT_TRUE(host::headless::pump_until([&] { return logs.contains("dictionary refresh at start failed"); }));
    // Nobody asked for this refresh, so its failure is logged at debug level with the same error
    // text a view would carry.
    EXPECT_TRUE(logs.contains("DEBUG sayo_desktop_lib::terms: dictionary refresh at start failed "
                              "err=server error: 500 Internal Server Error: oops"));
    EXPECT_FALSE(fs::exists(s.data->terms_cache_path));
    EXPECT_EQ(terms_requests(s.service).size(), 1u);
  }
}

TEST(RefreshAtStart, NoRestoredAccountSendsNothing) {
  Startup s;
  s.run(false);
  // The engine's first transition comes after the point where set-up would have started it.
  ASSERT_TRUE(host::headless::pump_until([&] { return s.tasks.machine.has_value(); }));
  // A request that must not happen gives no event to wait for, so a fixed pause gives a late one
  // time to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(terms_requests(s.service).empty());
}

}  // namespace
}  // namespace sayo::test
