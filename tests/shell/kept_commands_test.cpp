// The recordings kept after a failed upload, as the pages reach them through the command
// registry: listed, sent again from the home screen or from a toast (what the user can reach
// afterwards: the clipboard, the review window, the transcripts sent again, the home line, and
// what each answer said), discarded; kept at the exit; offered by an error toast.
#include <thread>

#include "commands/kept_commands.hpp"
#include "commands/lifecycle.hpp"
#include "commands/output_bridge.hpp"
#include "commands/windows.hpp"
#include "fake_service/fake_service.hpp"
#include "shell/support.hpp"
#include "state/pipeline.hpp"

namespace sayo::test {
namespace {

using host::Json;

// A transcription reply with all its members.
fake::Reply ok_reply(const std::string& transcript) {
  return fake::Reply::json(200, Json{{"transcript", transcript}, {"duration_seconds", 5}, {"session_id", "x"},
                                     {"chunk_index", 0}, {"chunk_total", 1}, {"tier", "free"},
                                     {"used_grace", false}, {"balance_cents", 0}, {"remaining_free_seconds", 90}});
}

struct Kept {
  TempDir own;
  fs::path root;  // the data folder: its own, or an earlier run's
  fake::FakeService service;
  ShellApp h = shell_app();
  SharedState state = app_data(*h.app, root);
  EventLog events{*h.app};
  std::shared_ptr<state::KeptRecordings> kept = std::make_shared<state::KeptRecordings>(root / "kept");

  Kept() : Kept(fs::path()) {}
  // A start of the application on the data folder `at` (empty: a new one).
  explicit Kept(const fs::path& at) : root(at.empty() ? own.path() : at) {
    state.data->kept = kept;
    state.data->api->client = api::SayoApiClient::create(service.base_url());
    state.data->api->set_token("tok");
    api::Account account;
    account.user.id = kUser;
    state.data->account->set(account);
    commands::announce_kept_changes(*h.app, *state.data);
  }

  static constexpr std::uint64_t kUser = 41;

  // A one-chunk recording of the signed-in account, kept `age` seconds ago.
  std::string keep_one(std::int64_t age) {
    state::KeptRecord record;
    record.session_id = state::new_session_id();
    record.user_id = kUser;
    record.time = kept->now() - age;
    record.duration_seconds = 9;
    record.model = "whisper";
    record.chunks.resize(1);
    record.error_kind = "network";
    record.error_message = "Couldn't reach Sayo.";
    EXPECT_TRUE(kept->keep(record, std::vector<audio::Mp3Segment>{{'a'}}));
    return record.session_id;
  }

  // A recording of two chunks whose first transcript came back.
  state::KeptRecord keep() {
    state::KeptRecord record;
    record.session_id = state::new_session_id();
    record.user_id = kUser;
    record.time = kept->now();
    record.duration_seconds = 9;
    record.model = "whisper";
    record.chunks = {state::KeptReply{"first half", 4, "free", 100, 0}, std::nullopt};
    record.error_kind = "server";
    record.error_message = "Sayo is having trouble (500 Internal Server Error: x). Your recording was not uploaded.";
    EXPECT_TRUE(kept->keep(record, std::vector<audio::Mp3Segment>{{'a'}, {'b'}}));
    return record;
  }
};

TEST(KeptCommands, ARecordingSentAgainReachesTheClipboardAndTheReviewWindow) {
  Kept k;
  const auto record = k.keep();
  const Json listed = answer_of(k.h.probe->invoke("main", "get_kept_recordings"));
  EXPECT_EQ(listed, ok(Json::array({Json{{"chunk_count", 2},
                                          {"duration_seconds", 9.0},
                                          {"error", {{"kind", "server"}, {"message", record.error_message}}},
                                          {"session_id", record.session_id},
                                          {"user_id", Kept::kUser},
                                          {"time", record.time}}})));
  k.events.clear();

  Json body{{"transcript", "second half"}, {"duration_seconds", 5}, {"session_id", record.session_id},
            {"chunk_index", 1},            {"chunk_total", 2},      {"tier", "free"},
            {"used_grace", false},         {"balance_cents", 0},    {"remaining_free_seconds", 90}};
  k.service.set_reply("POST", "/api/transcribe", fake::Reply::json(200, body));
  EXPECT_EQ(answer_of(k.h.probe->invoke("main", "retry_kept_recordings", {{"id", record.session_id}})), ok(nullptr));
  ASSERT_TRUE(host::headless::pump_until([&] { return k.events.count("transcription-done") == 1; }));

  const auto uploads = k.service.requests("POST", "/api/transcribe");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].header("X-Chunk-Index"), "1");
  EXPECT_EQ(k.h.probe->clipboard(), std::vector<std::string>{"first half second half"});
  EXPECT_EQ(answer_of(k.h.probe->invoke("main", "get_latest_transcript")), ok("first half second half"));
  auto review = k.h.probe->window("review");
  ASSERT_TRUE(review);
  EXPECT_TRUE(review->visible);
  EXPECT_EQ(k.events.payloads("transcription-done").front()["injector"], "none");
  EXPECT_EQ(k.events.payloads("kept-recordings-changed").back(), Json::array());
  EXPECT_EQ(answer_of(k.h.probe->invoke("main", "get_kept_recordings")), ok(Json::array()));
}

TEST(KeptCommands, AFailedRetryIsToldAndDiscardEmptiesTheList) {
  Kept k;
  const auto record = k.keep();
  k.service.set_reply("POST", "/api/transcribe", fake::Reply::json(402, R"({"message":"Out of minutes"})"));
  const Json failed = answer_of(k.h.probe->invoke("main", "retry_kept_recordings", {{"id", record.session_id}}));
  EXPECT_EQ(failed, (Json{{"ok", false}, {"error", "Out of minutes. The recording is kept, so you can try again."}}));
  ASSERT_TRUE(host::headless::pump_until([&] { return k.events.count("error") == 1; }));
  const Json error = k.events.payloads("error").front();
  EXPECT_EQ(error["kept_session_id"], record.session_id);
  EXPECT_EQ(error["kind"], "quota");

  EXPECT_EQ(answer_of(k.h.probe->invoke("main", "discard_kept_recordings", {{"id", "../x"}}))["ok"], false);
  EXPECT_EQ(answer_of(k.h.probe->invoke("main", "discard_kept_recordings")), ok(nullptr));
  EXPECT_EQ(answer_of(k.h.probe->invoke("main", "get_kept_recordings")), ok(Json::array()));
  EXPECT_EQ(k.events.payloads("kept-recordings-changed").back(), Json::array());
}

// The exit request asks the engine to hand over what it is recording or sending, waits for it,
// and leaves an upload in flight in the kept folder, where the next start lists it.
TEST(KeptCommands, TheExitRequestKeepsAnUploadInFlight) {
  Kept k;
  state::KeptRecord record;
  record.session_id = state::new_session_id();
  record.time = k.kept->now();
  record.chunks.resize(1);
  auto segments = std::make_shared<const std::vector<audio::Mp3Segment>>(std::vector<audio::Mp3Segment>{{'z'}});
  auto upload = k.kept->begin(record, segments);
  // The engine's part, played here: it answers the quit at once.
  std::atomic<int> quits{0};
  auto engine = std::thread([&] {
    while (auto event = k.state.events.recv_for(10s)) {
      if (auto* quit = std::get_if<state::event::Quit>(&*event)) {
        ++quits;
        quit->done();
        return;
      }
    }
  });

  commands::handle_run_event(*k.h.app, host::RunEvent{host::RunEventKind::exit_requested, 0});
  engine.join();
  EXPECT_EQ(quits.load(), 1);
  state::KeptRecordings next_start(k.kept->dir());
  const auto kept = next_start.list();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].session_id, record.session_id);
  EXPECT_EQ(kept[0].error_kind, "interrupted");
  EXPECT_EQ(test::read_file(k.kept->chunk_file(record.session_id, 0)), "z");
}

// N kept recordings (1, 3; one refused) x Try again from the home screen (all) or from the toast
// (one): what the user can reach afterwards, which records remain, what the answer said.
TEST(KeptCommands, TryAgainLeavesEveryTranscriptWithinReach) {
  const std::string refused = R"({"errors":{"audio":["too short"]}})";
  struct Case {
    const char* name;
    int kept;                       // oldest first
    std::optional<int> toast;       // the toast's recording; none: the home screen's Try again
    std::vector<fake::Reply> replies;
    std::string reached;            // on the clipboard, in the review window; empty: nothing new
    std::vector<int> remain;
    std::string said;               // the error shown; empty: none
  };
  const std::vector<Case> cases = {
      {"one, from home", 1, {}, {ok_reply("first")}, "first", {}, ""},
      {"three, from home", 3, {}, {ok_reply("first"), ok_reply("second"), ok_reply("third")},
       "first\n\nsecond\n\nthird", {}, ""},
      {"three, one refused, from home", 3, {}, {ok_reply("first"), fake::Reply::json(422, refused), ok_reply("third")},
       "first\n\nthird", {1},
       "2 of 3 recordings were sent; 1 was refused: audio: too short. The recording is kept, so you can try again."},
      {"one, from its toast", 1, 0, {ok_reply("first")}, "first", {}, ""},
      {"three, the newest from its toast", 3, 2, {ok_reply("third")}, "third", {0, 1}, ""},
      {"three, the refused one from its toast", 3, 1, {fake::Reply::json(422, refused)}, "", {0, 1, 2},
       "audio: too short. The recording is kept, so you can try again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Kept k;
    std::vector<std::string> ids;
    for (int i = 0; i < c.kept; ++i) ids.push_back(k.keep_one(300 - 100 * i));
    for (const auto& reply : c.replies) k.service.enqueue("POST", "/api/transcribe", reply);
    k.events.clear();

    // The toast's Try again names its recording; the home screen's names none.
    const Json answer = c.toast ? answer_of(k.h.probe->invoke("main", "retry_kept_recordings",
                                                              {{"id", ids[static_cast<std::size_t>(*c.toast)]}}))
                                : answer_of(k.h.probe->invoke("main", "retry_kept_recordings"));
    host::headless::pump();

    std::vector<std::string> remain;
    for (int i : c.remain) remain.push_back(ids[static_cast<std::size_t>(i)]);
    if (!c.toast) {
      Json sent = Json::array(), failed = Json::array();
      for (std::size_t i = 0; i < ids.size(); ++i)
        (std::find(remain.begin(), remain.end(), ids[i]) != remain.end() ? failed : sent).push_back(ids[i]);
      EXPECT_EQ(answer, ok(Json{{"sent", sent}, {"failed", failed}, {"busy", Json::array()}, {"waiting", Json::array()}}));
    } else if (c.said.empty()) {
      EXPECT_EQ(answer, ok(nullptr));
    } else {
      EXPECT_EQ(answer, (Json{{"ok", false}, {"error", c.said}}));
    }

    if (c.reached.empty()) {
      EXPECT_TRUE(k.h.probe->clipboard().empty());
      EXPECT_EQ(answer_of(k.h.probe->invoke("main", "get_sent_again")), ok(false));
    } else {
      EXPECT_EQ(k.h.probe->clipboard(), std::vector<std::string>{c.reached});
      EXPECT_EQ(answer_of(k.h.probe->invoke("main", "get_latest_transcript")), ok(c.reached));
      EXPECT_EQ(k.events.payloads("review-text").back(), c.reached);
      EXPECT_EQ(k.events.count("transcription-done"), 1u) << "one delivery";
      EXPECT_EQ(answer_of(k.h.probe->invoke("main", "get_sent_again")), ok(true));
    }
    const auto errors = k.events.payloads("error");
    if (c.said.empty()) {
      EXPECT_TRUE(errors.empty());
    } else {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0]["message"], c.said);
    }
    // The home line: what is left.
    std::vector<std::string> left;
    for (const auto& record : k.kept->list()) left.insert(left.begin(), record.session_id);
    EXPECT_EQ(left, remain);
    if (remain.size() != ids.size()) {
      ASSERT_GE(k.events.count("kept-recordings-changed"), 1u);
      EXPECT_EQ(k.events.payloads("kept-recordings-changed").back().size(), remain.size());
    }
  }
}

// A dictation made after a retry replaces the clipboard and the review window; the retried text
// stays within reach ("Sent again") until copied, when it is back in both, or dismissed.
TEST(KeptCommands, TheTextSentAgainOutlivesTheNextDictation) {
  Kept k;
  const std::string first = k.keep_one(200);
  const std::string second = k.keep_one(100);
  k.service.enqueue("POST", "/api/transcribe", ok_reply("said before"));
  ASSERT_EQ(answer_of(k.h.probe->invoke("main", "retry_kept_recordings", {{"id", first}})), ok(nullptr));
  host::headless::pump();
  EXPECT_EQ(k.events.payloads("sent-again-changed").back(), true);

  state::output::TranscriptionDone dictation;
  dictation.text = "said just now";
  dictation.injector = state::InjectorKind::direct;
  commands::handle_state_output(*k.h.app, dictation);
  host::headless::pump();
  EXPECT_EQ(k.h.probe->clipboard().back(), "said just now");

  // A second retry joins the first: neither is lost.
  k.service.enqueue("POST", "/api/transcribe", ok_reply("said later"));
  ASSERT_EQ(answer_of(k.h.probe->invoke("main", "retry_kept_recordings", {{"id", second}})), ok(nullptr));
  ASSERT_EQ(answer_of(k.h.probe->invoke("main", "copy_sent_again")), ok(nullptr));
  host::headless::pump();
  EXPECT_EQ(k.h.probe->clipboard().back(), "said before\n\nsaid later");
  EXPECT_EQ(k.events.payloads("review-text").back(), "said before\n\nsaid later");
  EXPECT_EQ(k.events.payloads("sent-again-changed").back(), false);
  EXPECT_EQ(answer_of(k.h.probe->invoke("main", "get_sent_again")), ok(false));
  EXPECT_EQ(answer_of(k.h.probe->invoke("main", "copy_sent_again"))["ok"], false);

  const std::string third = k.keep_one(50);
  k.service.enqueue("POST", "/api/transcribe", ok_reply("never copied"));
  ASSERT_EQ(answer_of(k.h.probe->invoke("main", "retry_kept_recordings", {{"id", third}})), ok(nullptr));
  EXPECT_EQ(answer_of(k.h.probe->invoke("main", "dismiss_sent_again")), ok(nullptr));
  EXPECT_EQ(answer_of(k.h.probe->invoke("main", "get_sent_again")), ok(false));
}

// The text sent again outlives a quit (the recordings it came from are gone by then): the next
// start offers it until it is copied or dismissed, and then never again.
TEST(KeptCommands, TheTextSentAgainOutlivesARestartUntilCopiedOrDismissed) {
  for (const bool copied : {true, false}) {
    SCOPED_TRACE(copied ? "copied" : "dismissed");
    TempDir root;
    {
      Kept before(root.path());
      before.keep_one(100);
      before.service.enqueue("POST", "/api/transcribe", ok_reply("said before the quit"));
      ASSERT_EQ(answer_of(before.h.probe->invoke("main", "retry_kept_recordings")).value("ok", false), true);
      host::headless::pump();
      EXPECT_TRUE(before.kept->list().empty());
    }
    {
      Kept after(root.path());
      ASSERT_EQ(answer_of(after.h.probe->invoke("main", "get_sent_again")), ok(true));
      ASSERT_EQ(answer_of(after.h.probe->invoke("main", copied ? "copy_sent_again" : "dismiss_sent_again")),
                ok(nullptr));
      host::headless::pump();
      if (copied) {
        EXPECT_EQ(after.h.probe->clipboard(), std::vector<std::string>{"said before the quit"});
        EXPECT_EQ(after.events.payloads("review-text").back(), "said before the quit");
      }
      EXPECT_EQ(answer_of(after.h.probe->invoke("main", "get_sent_again")), ok(false));
    }
    Kept again(root.path());
    EXPECT_EQ(answer_of(again.h.probe->invoke("main", "get_sent_again")), ok(false));
  }
}

TEST(KeptCommands, AnErrorToastOffersTryAgainAndGrowsToItsMessage) {
  Kept k;
  const std::string id = "0b1c2d3e-4f50-4a61-8b72-93a4b5c6d7e8";
  ASSERT_EQ(answer_of(k.h.probe->invoke(
                "main", "show_toast",
                {{"level", "error"}, {"title", "Server problem"}, {"body", "b"}, {"durationMs", 12000}, {"retryId", id}})),
            ok(nullptr));
  auto latest = answer_value_text(k.h.probe->invoke("toast", "get_latest_toast"));
  EXPECT_EQ(keys_in_order(latest), (std::vector<std::string>{"id", "level", "title", "body", "duration_ms", "retry_id"}));
  EXPECT_EQ(k.events.payloads("toast-shown").back()["retry_id"], id);

  for (const auto& [asked, got] : std::vector<std::pair<std::uint32_t, double>>{{150, 150}, {40, 96}, {5000, 480}}) {
    EXPECT_EQ(answer_of(k.h.probe->invoke("toast", "fit_toast_window", {{"height", asked}})), ok(nullptr));
    auto window = k.h.probe->window("toast");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->width, commands::kToastWidth);
    EXPECT_EQ(window->height, got) << asked;
  }
}

}  // namespace
}  // namespace sayo::test
