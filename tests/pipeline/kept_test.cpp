// Failed uploads keep the recording: for each way an upload fails, what lands in the kept folder
// (the segments byte for byte, the transcripts that came back, the record) and what the error
// says; a typing failure (a failing typist, a desktop without one) that still delivers the
// transcript, and one a quit brings, which keeps the recording; a quit during an upload.
#include <fstream>
#include <future>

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
    EXPECT_EQ(record["user_id"], kUserId);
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

// Stopped while encoding or uploading: the user's own cancel drops the recording silently; a
// pause keeps it (with what came back) and says so; a quit keeps it as interrupted and says
// nothing (the application is going).
TEST(KeptRecording, OnlyACancelDropsARecordingThatWasStopped) {
  struct Case {
    StopReason why;
    bool while_encoding;
    std::optional<std::string> kind;  // kept with this kind; none: dropped
    std::optional<std::string> said;  // the error shown; none: nothing
  };
  const std::string paused = "Sayo was paused before the recording was sent. The recording is kept, so you can try again.";
  const Case cases[] = {
      {StopReason::discard, true, {}, {}},
      {StopReason::discard, false, {}, {}},
      {StopReason::pause, true, "paused", paused},
      {StopReason::pause, false, "paused", paused},
      {StopReason::quit, true, "interrupted", {}},
      {StopReason::quit, false, "interrupted", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.why)) + (c.while_encoding ? " while encoding" : " while uploading"));
    Harness h;
    h.keep_failures();
    h.service.enqueue("POST", "/api/transcribe", ok("first words"));
    h.service.set_reply("POST", "/api/transcribe", ok("late").after(60s));
    std::promise<void> encoded;
    auto released = encoded.get_future().share();
    auto job = h.start([&](audio::StreamEncoder audio) {
      released.wait();
      return segments_of(kSegments)(std::move(audio));
    });
    if (c.while_encoding) {
      h.stop(c.why);
      encoded.set_value();
    } else {
      encoded.set_value();
      ASSERT_TRUE(h.service.wait_for_count(2));
      h.stop(c.why);
    }
    ASSERT_TRUE(job.join_for(10s));

    EXPECT_EQ(h.uploads().size(), c.while_encoding ? 0u : 2u);
    const auto outputs = h.reported();
    const auto kept = h.kept->list();
    if (!c.kind) {
      EXPECT_TRUE(outputs.empty());
      EXPECT_TRUE(kept.empty());
      EXPECT_TRUE(entries(h.kept->dir()).empty());
      continue;
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].error_kind, *c.kind);
    EXPECT_EQ(kept[0].user_id, kUserId);
    EXPECT_EQ(kept[0].chunks[0].has_value(), !c.while_encoding);
    for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(read_file(h.kept->chunk_file(kept[0].session_id, i)), kSegments[i]);
    if (!c.said) {
      EXPECT_TRUE(outputs.empty());
      continue;
    }
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0], R"({"event":"error","kind":"client","message":")" + *c.said +
                              R"(","actionable_url":null,"kept_session_id":")" + kept[0].session_id + R"("})");
  }
}

// Killed while uploading: the recording is already in the kept folder with what came back so far,
// so the next start (a new store on the same folder) lists it as interrupted.
TEST(KeptRecording, AProcessThatDiesDuringTheUploadLeavesItForTheNextStart) {
  Harness h;
  h.keep_failures();
  h.service.enqueue("POST", "/api/transcribe", ok("first words"));
  h.service.set_reply("POST", "/api/transcribe", ok("late").after(60s));
  auto job = h.start(segments_of(kSegments));
  ASSERT_TRUE(h.service.wait_for_count(2));
  EXPECT_TRUE(h.kept->list().empty()) << "an upload in flight is not shown as kept";

  KeptRecordings next_start(h.kept->dir());
  next_start.prune();
  const auto kept = next_start.list();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].session_id, h.uploads().at(0).header("X-Session-Id"));
  EXPECT_EQ(kept[0].error_kind, "interrupted");
  ASSERT_TRUE(kept[0].chunks[0]);
  EXPECT_EQ(kept[0].chunks[0]->transcript, "first words");
  EXPECT_FALSE(kept[0].chunks[1]);
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(read_file(next_start.chunk_file(kept[0].session_id, i)), kSegments[i]);

  h.cancel.cancel();
  ASSERT_TRUE(job.join_for(10s));
}

// The body of a 200 that cannot be read is what the user said: only its length and the reader's
// message (its quotes taken out) reach the error, the kept record and the log.
TEST(KeptRecording, AnUnreadableReplyKeepsNoneOfItsWords) {
  Harness h;
  h.keep_failures();
  log::CaptureLogs logs;
  const std::string said = "the quarterly numbers are secret";
  const std::string body = R"({"transcript":")" + said + R"(","duration_seconds":")" + said + R"("})";
  h.service.set_reply("POST", "/api/transcribe", Reply::json(200, body));
  h.run(segments_of({"x"}));

  const output::Error error = only_error(h);
  EXPECT_EQ(error.kind, ErrorKind::server);
  EXPECT_EQ(error.message.find("quarterly"), std::string::npos) << error.message;
  EXPECT_NE(error.message.find(std::to_string(body.size()) + " bytes"), std::string::npos) << error.message;
  EXPECT_TRUE(error.message.starts_with("decode response: invalid type: string")) << error.message;
  const auto kept = h.kept->list();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_file(h.kept->dir() / kept[0].session_id / "record.json").find("quarterly"), std::string::npos);
  for (const auto& line : logs.lines()) EXPECT_EQ(line.find("quarterly"), std::string::npos) << line;
}

// Typing that a quit stops: the quit cancels the dictation while the text is typed, and the typist
// gives up as every typist does once Sayo is quitting.
class QuitWhileTyping : public paste::TextInjector {
 public:
  explicit QuitWhileTyping(Harness& h) : h_(h) {}
  std::expected<InjectorKind, std::string> inject(const std::string&) override {
    h_.stop(StopReason::quit);
    return std::unexpected(std::string("typing stopped: Sayo is quitting"));
  }

 private:
  Harness& h_;
};

TEST(KeptRecording, ATranscriptThatCannotBeTypedIsStillDeliveredThenTheErrorFollows) {
  struct Case {
    const char* what;
    std::shared_ptr<paste::TextInjector> injector;  // none: the harness's, failing
    std::string error;
    // The clipboard and the review window go with a quitting application: the recording stays,
    // transcript and all, so the next start can deliver it.
    bool quits = false;
  };
  auto never_chosen = std::make_shared<paste::PendingInjector>(std::chrono::milliseconds(50));
  const Case cases[] = {
      {"the typist fails", nullptr, "xdo text() failed: no display"},
      {"the desktop offers no way to type", paste::make_unavailable_injector(), std::string(paste::kCannotTypeHere)},
      {"the typist was never chosen", never_chosen,
       "The transcript was not typed because Sayo was still finding out how to type on this desktop; it is on "
       "the clipboard."},
      {"Sayo quits while it types", nullptr,
       "typing stopped: Sayo is quitting. The recording is kept, so you can try again.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    h.keep_failures();
    h.injector->failure = "xdo text() failed: no display";
    if (c.injector) h.deps->injector = c.injector;
    if (c.quits) h.deps->injector = std::make_shared<QuitWhileTyping>(h);
    h.service.set_reply("POST", "/api/transcribe", ok("words that matter"));
    h.run(segments_of({"x"}));

    EXPECT_EQ(h.progress(), (std::vector<std::string>{"Uploading", "Injecting", "Idle"}));
    const auto outputs = h.reported();
    ASSERT_EQ(outputs.size(), 2u);
    // The transcript goes out first (the bridge copies it to the clipboard and shows it for
    // review), then the error saying why it was not typed.
    EXPECT_TRUE(outputs[0].starts_with(R"({"event":"transcription_done","text":"words that matter",)")) << outputs[0];
    EXPECT_TRUE(outputs[0].ends_with(R"(","injector":"none"})")) << outputs[0];
    const auto kept = h.kept->list();
    if (!c.quits) {
      EXPECT_EQ(outputs[1], error_json("injector", c.error));
      EXPECT_TRUE(kept.empty());  // the transcript reached the clipboard: nothing to send again
      continue;
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].error_kind, "interrupted");
    ASSERT_TRUE(kept[0].chunks[0]);
    EXPECT_EQ(kept[0].chunks[0]->transcript, "words that matter");
    EXPECT_TRUE(outputs[1].starts_with(R"({"event":"error","kind":"injector","message":")" + c.error)) << outputs[1];
  }
}

}  // namespace
}  // namespace sayo::state::test
