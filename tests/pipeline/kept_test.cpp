// Failed uploads keep the recording: for each way an upload fails, what lands in the kept folder
// (the segments byte for byte, the transcripts that came back, the record) and what the error
// says; a typing failure (a failing typist, a desktop without one) that still delivers the
// transcript; the folder's limits; a quit during an upload.
#include <fstream>

#include "paste/paste.hpp"
#include "pipeline/harness.hpp"
#include "state/files.hpp"
#include "state/messages.hpp"

namespace sayo::state::test {
namespace {

using fake::Reply;
using ::sayo::test::read_file;

const std::vector<std::string> kStopped = {"Uploading", "Idle"};
const std::vector<std::string> kSegments = {"seg-zero", std::string(70000, 'm'), "seg-two\x01\xff"};

json::Json record_of(const fs::path& folder) {
  auto value = json::parse_strict(read_file(folder / "record.json"));
  EXPECT_TRUE(value) << folder;
  return value ? *value : json::Json();
}

output::Error only_error(Harness& h) {
  std::vector<output::Error> errors;
  while (auto o = h.outputs.second.try_recv()) {
    if (auto* e = std::get_if<output::Error>(&*o)) errors.push_back(*e);
    else ADD_FAILURE() << "unexpected output " << serialize(*o);
  }
  EXPECT_EQ(errors.size(), 1u);
  return errors.empty() ? output::Error{} : errors.front();
}

TEST(KeptRecording, EveryFailedUploadKeepsTheRecordingAndSaysSo) {
  struct Case {
    std::string name;
    std::vector<Reply> replies;  // in order; the last one stands for every later request
    ErrorKind kind;
    std::string message;  // the error before the kept sentence
    std::size_t requests;
    std::vector<std::optional<std::string>> transcripts;  // per chunk, once kept
  };
  const std::string trouble = "Sayo is having trouble (500 Internal Server Error: boom). Your recording was not uploaded.";
  const std::vector<Case> cases = {
      {"server error after three tries", {Reply::text(500, "boom")}, ErrorKind::server, trouble, 3, {{}, {}, {}}},
      {"network", {Reply::dropped()}, ErrorKind::network, "", 3, {{}, {}, {}}},
      {"quota", {Reply::json(402, R"({"message":"Out of minutes","reason":"trial_over"})")}, ErrorKind::quota,
       "Out of minutes", 1, {{}, {}, {}}},
      {"unauthorized", {Reply::empty(401)}, ErrorKind::auth, "Please sign in again.", 1, {{}, {}, {}}},
      {"validation", {Reply::json(422, R"({"errors":{"audio":["too short"]}})")}, ErrorKind::client,
       "audio: too short", 1, {{}, {}, {}}},
      {"protocol", {Reply::json(200, R"({"transcript":"my words")")}, ErrorKind::server, "", 1, {{}, {}, {}}},
      // The service had the audio; what came back cannot be read.
      {"cut-off reply",
       {[] {
         Reply r = ok("never whole");
         r.cut_after = 10;
         return r;
       }()},
       ErrorKind::server, "", 1, {{}, {}, {}}},
      {"failure at the second of three chunks", {ok("first words"), Reply::json(422, R"({"errors":{}})")},
       ErrorKind::client, "", 2, {"first words", {}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.keep_failures();
    h.project->terms = std::vector<TermPayload>{{"Sayo", {"say oh"}}};
    for (std::size_t i = 0; i + 1 < c.replies.size(); ++i) h.service.enqueue("POST", "/api/transcribe", c.replies[i]);
    h.service.set_reply("POST", "/api/transcribe", c.replies.back());

    h.run(segments_of(kSegments));

    EXPECT_EQ(h.progress(), kStopped);
    EXPECT_EQ(h.uploads().size(), c.requests);
    const output::Error error = only_error(h);
    EXPECT_EQ(error.kind, c.kind);
    const auto kept = h.kept->list();
    ASSERT_EQ(kept.size(), 1u);
    const std::string sid = kept[0].session_id;
    EXPECT_EQ(h.uploads().at(0).header("X-Session-Id"), sid);
    EXPECT_EQ(error.kept_session_id, sid);
    if (!c.message.empty()) {
      EXPECT_EQ(error.message, texts::kept(c.message));
    } else {
      EXPECT_TRUE(error.message.ends_with("The recording is kept, so you can try again.")) << error.message;
    }
    EXPECT_TRUE(entries(h.deps->tmp_dir).empty());

    // The folder: the record and every segment as encoded.
    const fs::path folder = h.kept->dir() / sid;
    std::vector<std::string> names = {"record.json"};
    for (int i = 0; i < 3; ++i) names.push_back(sid + "-" + std::to_string(i) + ".mp3");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(entries(folder), names);
    for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(read_file(folder / chunk_name(sid, i)), kSegments[i]);
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);

    const json::Json record = record_of(folder);
    EXPECT_EQ(record["session_id"], sid);
    EXPECT_NEAR(record["time"].get<std::int64_t>(), h.kept->now(), 60);
    EXPECT_DOUBLE_EQ(record["duration_seconds"].get<double>(), 1.0);
    EXPECT_EQ(record["chunk_count"], 3);
    EXPECT_EQ(record["model"], "whisper-large-v3-turbo");
    EXPECT_EQ(record["terms"], json::Json::parse(R"([{"written_form":"Sayo","spoken_forms":["say oh"]}])"));
    EXPECT_EQ(record["error"]["kind"], std::string(json_name(c.kind)));
    EXPECT_EQ(texts::kept(record["error"]["message"].get<std::string>()), error.message);
    ASSERT_EQ(record["chunks"].size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      if (c.transcripts[i]) {
        EXPECT_EQ(record["chunks"][i]["transcript"], *c.transcripts[i]);
      } else {
        EXPECT_TRUE(record["chunks"][i].is_null()) << i;
      }
    }
  }
}

TEST(KeptRecording, AnUnwritableTemporaryFolderSendsTheSegmentsStraightToTheKeptFolder) {
  Harness h;
  h.keep_failures();
  std::ofstream(h.tmp.path() / "plain-file") << "x";
  h.deps->tmp_dir = h.tmp.path() / "plain-file" / "tmp";
  h.run(segments_of(kSegments));

  EXPECT_EQ(h.progress(), kStopped);
  EXPECT_EQ(h.service.request_count(), 0u);
  const output::Error error = only_error(h);
  EXPECT_EQ(error.message, "write tmp: Not a directory (os error 20). The recording is kept, so you can try again.");
  const auto kept = h.kept->list();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(error.kept_session_id, kept[0].session_id);
  for (std::uint32_t i = 0; i < 3; ++i)
    EXPECT_EQ(read_file(h.kept->chunk_file(kept[0].session_id, i)), kSegments[i]);
}

TEST(KeptRecording, WhenNeitherFolderCanBeWrittenTheErrorSaysSo) {
  Harness h;
  std::ofstream(h.tmp.path() / "plain-file") << "x";
  h.deps->tmp_dir = h.tmp.path() / "plain-file" / "tmp";
  h.kept = std::make_shared<KeptRecordings>(h.tmp.path() / "plain-file" / "kept");
  h.keep_failures();
  h.run(segments_of({"x"}));

  const output::Error error = only_error(h);
  EXPECT_EQ(error.message,
            "write tmp: Not a directory (os error 20). The recording could not be kept either: Not a directory (os "
            "error 20)");
  EXPECT_EQ(error.kept_session_id, std::nullopt);
  EXPECT_EQ(h.progress(), kStopped);
}

TEST(KeptRecording, CancellingDuringTheUploadKeepsNothing) {
  Harness h;
  h.keep_failures();
  h.service.set_reply("POST", "/api/transcribe", ok("late").after(60s));
  auto job = h.start(segments_of({"x"}));
  ASSERT_TRUE(h.service.wait_for_request("POST", "/api/transcribe"));
  h.cancel.cancel();
  ASSERT_TRUE(job.join_for(10s));
  EXPECT_TRUE(h.reported().empty());
  EXPECT_TRUE(h.kept->list().empty());
  EXPECT_FALSE(fs::exists(h.kept->dir()));
}

TEST(KeptRecording, AQuitDuringTheUploadKeepsItWithWhatCameBack) {
  Harness h;
  h.keep_failures();
  h.service.enqueue("POST", "/api/transcribe", ok("first words"));
  h.service.set_reply("POST", "/api/transcribe", ok("late").after(60s));
  auto job = h.start(segments_of(kSegments));
  ASSERT_TRUE(h.service.wait_for_count(2));

  EXPECT_EQ(h.kept->keep_in_flight(), 1u);
  EXPECT_EQ(h.kept->keep_in_flight(), 0u);  // kept once
  const auto kept = h.kept->list();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].error_kind, "interrupted");
  EXPECT_EQ(kept[0].error_message, "Sayo quit before the recording was sent.");
  EXPECT_EQ(kept[0].chunks[0]->transcript, "first words");
  EXPECT_FALSE(kept[0].chunks[1]);
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(read_file(h.kept->chunk_file(kept[0].session_id, i)), kSegments[i]);

  // Should the process live on, the pipeline's own end does not keep it a second time.
  h.cancel.cancel();
  ASSERT_TRUE(job.join_for(10s));
  EXPECT_EQ(h.kept->list(), kept);
}

TEST(KeptRecording, ATranscriptThatCannotBeTypedIsStillDeliveredThenTheErrorFollows) {
  struct Case {
    const char* what;
    std::shared_ptr<paste::TextInjector> injector;  // none: the harness's, failing
    std::string error;
  };
  auto never_chosen = std::make_shared<paste::PendingInjector>(std::chrono::milliseconds(50));
  const Case cases[] = {
      {"the typist fails", nullptr, "xdo text() failed: no display"},
      {"the desktop offers no way to type", paste::make_unavailable_injector(), std::string(paste::kCannotTypeHere)},
      {"the typist was never chosen", never_chosen,
       "The transcript was not typed because Sayo was still finding out how to type on this desktop; it is on "
       "the clipboard."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    h.keep_failures();
    h.injector->failure = "xdo text() failed: no display";
    if (c.injector) h.deps->injector = c.injector;
    h.service.set_reply("POST", "/api/transcribe", ok("words that matter"));
    h.run(segments_of({"x"}));

    EXPECT_EQ(h.progress(), (std::vector<std::string>{"Uploading", "Injecting", "Idle"}));
    const auto outputs = h.reported();
    ASSERT_EQ(outputs.size(), 2u);
    // The transcript goes out first (the bridge copies it to the clipboard and shows it for
    // review), then the error saying why it was not typed.
    EXPECT_TRUE(outputs[0].starts_with(R"({"event":"transcription_done","text":"words that matter",)")) << outputs[0];
    EXPECT_TRUE(outputs[0].ends_with(R"(","injector":"none"})")) << outputs[0];
    EXPECT_EQ(outputs[1], error_json("injector", c.error));
    EXPECT_TRUE(h.kept->list().empty());  // the transcript exists: nothing to send again
  }
}

TEST(KeptFolder, HoldsTheTwentyNewestAtMostSevenDaysOld) {
  TempDir dir;
  std::int64_t now = 1'800'000'000;
  KeptRecordings kept(dir.path(), [&] { return now; });
  int changes = 0;
  kept.on_changed([&] { ++changes; });
  auto record = [&](int i, std::int64_t time) {
    KeptRecord r;
    char id[37];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
    r.session_id = id;
    r.time = time;
    r.duration_seconds = 6;
    r.model = "m";
    r.chunks.resize(1);
    r.error_kind = "server";
    r.error_message = "down";
    return r;
  };
  const std::vector<audio::Mp3Segment> one = {audio::Mp3Segment{1, 2, 3}};
  // One eight days old, one exactly seven, then 21 recent ones.
  ASSERT_TRUE(kept.keep(record(100, now - 8 * 86400), one));
  ASSERT_TRUE(kept.keep(record(101, now - 7 * 86400), one));
  for (int i = 0; i < 21; ++i) ASSERT_TRUE(kept.keep(record(i, now - 1000 + i), one));

  const auto left = kept.list();
  ASSERT_EQ(left.size(), 20u);
  EXPECT_EQ(left.front().session_id, record(20, 0).session_id);  // newest first
  EXPECT_EQ(left.back().session_id, record(1, 0).session_id);
  EXPECT_EQ(entries(dir.path()).size(), 20u);
  EXPECT_EQ(changes, 23);

  // Time passes: at start-up the limits apply again, and what an interrupted write or removal
  // left behind goes too.
  fs::create_directories(dir.path() / ".staging-00000000-0000-4000-8000-000000000777");
  fs::create_directories(dir.path() / "00000000-0000-4000-8000-000000000778");
  now += 7 * 86400 - 989;
  kept.prune();
  const auto later = kept.list();
  ASSERT_EQ(later.size(), 10u);
  EXPECT_EQ(later.back().session_id, record(11, 0).session_id);
  EXPECT_EQ(entries(dir.path()).size(), 10u);
}

TEST(KeptFolder, ARecordSurvivesARestartAndIdsThatAreNotSessionsAreRefused) {
  TempDir dir;
  KeptRecord r;
  r.session_id = new_session_id();
  r.time = 1'800'000'000;
  r.duration_seconds = 12.5;
  r.model = "whisper";
  r.terms = {{"Sayo", {"say oh"}}, {"soxr", {}}};
  r.chunks = {KeptReply{"héllo", 6, "pro", -20, -300}, std::nullopt};
  r.error_kind = "network";
  r.error_message = "Couldn't reach Sayo.";
  ASSERT_TRUE(KeptRecordings(dir.path()).keep(r, std::vector<audio::Mp3Segment>{{1}, {2}}));

  KeptRecordings again(dir.path());
  EXPECT_EQ(again.list(), std::vector<KeptRecord>{r});
  EXPECT_EQ(again.load(r.session_id), r);
  for (std::string bad : std::vector<std::string>{"../x", "..", "", std::string(36, 'a'), r.session_id + "/..", "ABCDEF00-0000-4000-8000-000000000000"}) {
    EXPECT_FALSE(again.load(bad)) << bad;
    EXPECT_FALSE(again.remove(bad)) << bad;
  }
  ASSERT_TRUE(again.remove(r.session_id));
  EXPECT_TRUE(entries(dir.path()).empty());
}

}  // namespace
}  // namespace sayo::state::test
