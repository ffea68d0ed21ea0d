// The recordings kept after a failed upload, as the pages reach them through the command
// registry: listed, sent again (the transcript lands on the clipboard, as the latest transcript
// and in the review window, and the list empties), discarded; kept by the exit request when an
// upload is still in flight; offered by an error toast.
#include "commands/kept_commands.hpp"
#include "commands/lifecycle.hpp"
#include "commands/windows.hpp"
#include "fake_service/fake_service.hpp"
#include "shell/support.hpp"
#include "state/pipeline.hpp"

namespace sayo::test {
namespace {

using host::Json;

struct Kept {
  TempDir dir;
  fake::FakeService service;
  ShellApp h = shell_app();
  SharedState state = app_data(*h.app, dir.path());
  EventLog events{*h.app};
  std::shared_ptr<state::KeptRecordings> kept = std::make_shared<state::KeptRecordings>(dir.path() / "kept");

  Kept() {
    state.data->kept = kept;
    state.data->api->client = api::SayoApiClient::create(service.base_url());
    state.data->api->set_token("tok");
    commands::announce_kept_changes(*h.app, *state.data);
  }

  // A recording of two chunks whose first transcript came back.
  state::KeptRecord keep() {
    state::KeptRecord record;
    record.session_id = state::new_session_id();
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
  const Json failed = answer_of(k.h.probe->invoke("main", "retry_kept_recordings"));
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

TEST(KeptCommands, TheExitRequestKeepsAnUploadInFlight) {
  Kept k;
  state::KeptRecord record;
  record.session_id = state::new_session_id();
  record.time = k.kept->now();
  record.chunks.resize(1);
  auto segments = std::make_shared<const std::vector<audio::Mp3Segment>>(std::vector<audio::Mp3Segment>{{'z'}});
  auto upload = k.kept->begin(record, segments);

  commands::handle_run_event(*k.h.app, host::RunEvent{host::RunEventKind::exit_requested, 0});
  const auto kept = k.kept->list();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].session_id, record.session_id);
  EXPECT_EQ(kept[0].error_kind, "interrupted");
  EXPECT_EQ(test::read_file(k.kept->chunk_file(record.session_id, 0)), "z");
  EXPECT_FALSE(upload->claim());  // the pipeline, should it end now, keeps nothing twice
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
