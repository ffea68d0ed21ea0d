// run_pipeline against the loopback service with a recording injector: the progress and
// outputs of every ending, the chunk files, the terms, the error outputs and cancellation.
#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <set>

#include "build_config.hpp"
#include "pipeline/harness.hpp"

namespace sayo::state::test {
namespace {

using fake::Reply;

// Progress lists are compared whole, so a repeated or extra state fails a test just as a missing
// one does. "Injecting" shows that typing was reached, not that it worked: the injector failures
// below expect this same list.
const std::vector<std::string> kSuccess = {"Uploading", "Injecting", "Idle"};
// The list for a run that ends between the start of uploading and typing: a refused chunk, a chunk
// file that could not be written, or a cancellation, even one made before the first chunk.
const std::vector<std::string> kStopped = {"Uploading", "Idle"};

// Trailing slashes go so that a path such as "/team" can be appended without doubling the slash,
// and an empty path leaves the bare origin. The empty check comes first because back() on an empty
// string is undefined.
std::string origin() {
  std::string o = build::kWebOrigin;
  while (!o.empty() && o.back() == '/') o.pop_back();
  return o;
}

TEST(Pipeline, ThreeChunksAreUploadedOneFileAtATimeAndJoined) {
  Harness h;
  std::mutex seen_mutex;
  std::vector<std::vector<std::string>> files_during_upload;
  // The folder is listed as each request arrives, because chunk files exist only while the
  // pipeline works and a look after the run would find none. The mutex guards the list, which the
  // handler fills and the test body reads.
  h.service.on_request([&](const fake::RecordedRequest&) {
    std::lock_guard lock(seen_mutex);
    files_during_upload.push_back(entries(h.deps->tmp_dir));
  });
  h.service.enqueue("POST", "/api/transcribe", ok("hello", 3, "free", 100, 5));
  h.service.enqueue("POST", "/api/transcribe", ok("", 4, "free", 90, 6));
  // With this reply the joined text is "hello", a space, nothing, a space, "wörld": 5 + 1 + 0 + 1
  // + 5 = 12 characters, though 13 bytes in UTF-8. The seconds 3 + 4 + 5 also make 12. Negative
  // account figures must come through unclamped.
  h.service.enqueue("POST", "/api/transcribe", ok("wörld", 5, "pro", -20, -300));

  h.run(segments_of({"seg-zero", "seg-one", "seg-two"}));

  EXPECT_EQ(h.progress(), kSuccess);
  const auto uploads = h.uploads();
  ASSERT_EQ(uploads.size(), 3u);
  // A missing header becomes an empty string and fails the length check below. All three chunks
  // must then repeat this id, which also names their files.
  const std::string sid = uploads[0].header("X-Session-Id").value_or("");
  ASSERT_EQ(sid.size(), 36u);
  const std::vector<std::string> bytes = {"seg-zero", "seg-one", "seg-two"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(uploads[i].header("X-Session-Id"), sid);
    EXPECT_EQ(uploads[i].header("X-Chunk-Index"), std::to_string(i));
    EXPECT_EQ(uploads[i].header("X-Chunk-Total"), "3");
    const std::string name = sid + "-" + std::to_string(i) + ".mp3";
    ASSERT_NE(uploads[i].part("audio"), nullptr);
    EXPECT_EQ(uploads[i].part("audio")->filename, name);
    EXPECT_EQ(uploads[i].part("audio")->data, bytes[i]);
    EXPECT_EQ(uploads[i].part("terms"), nullptr);
    std::lock_guard lock(seen_mutex);
    // Exactly one name per request means that the previous chunk's file was removed, and the next
    // one not yet written, when this upload was made.
    EXPECT_EQ(files_during_upload.at(i), std::vector<std::string>{name});
  }

  // Empty transcripts keep their place; chars counts characters, not bytes; seconds are
  // summed; the account figures come from the last reply only.
  EXPECT_EQ(h.reported(), std::vector<std::string>{
                              R"({"event":"transcription_done","text":"hello  wörld","chars":12,"seconds":12,)"
                              R"("tier":"pro","remaining_free_seconds":-20,"balance_cents":-300,"session_id":")" +
                              sid + R"(","injector":"direct"})"});
  EXPECT_EQ(h.injector->texts(), std::vector<std::string>{"hello  wörld"});
  EXPECT_TRUE(entries(h.deps->tmp_dir).empty());
}

TEST(Pipeline, AFailedChunkEndsThePipelineWithoutTyping) {
  Harness h;
  // This chunk succeeds, yet its transcript is neither typed nor reported once the second is
  // refused. The third chunk is never sent, hence two uploads.
  h.service.enqueue("POST", "/api/transcribe", ok("kept back"));
  h.service.enqueue("POST", "/api/transcribe",
                    Reply::json(422, R"({"errors":{"model":["unknown"],"audio":["empty","short"]}})"));

  h.run(segments_of({"a", "b", "c"}));

  EXPECT_EQ(h.progress(), kStopped);
  EXPECT_EQ(h.uploads().size(), 2u);
  // Each message gets its own "field: message" pair, and audio comes before model although the
  // reply lists model first. That order arises while the reply is read: api_error_output keeps the
  // order it is given, as the name and email case in a later test shows.
  EXPECT_EQ(h.reported(), std::vector<std::string>{error_json("client", "audio: empty; audio: short; model: unknown")});
  EXPECT_TRUE(h.injector->texts().empty());
  EXPECT_TRUE(entries(h.deps->tmp_dir).empty());
}

TEST(Pipeline, QuotaRefusalsPointAtTheWebPageForTheirReason) {
  // The last case leaves the reason out of the reply and still leads to billing, while "no_team"
  // leads to the bare origin with no path.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {"member_limit_reached", "/team"}, {"role_cannot_transcribe", "/team"}, {"member_deactivated", "/team"},
      {"no_team", ""},                   {"trial_over", "/billing"},          {std::nullopt, "/billing"},
  };
  for (const auto& [reason, path] : cases) {
    Harness h;
    log::CaptureLogs logs;
    json::Json body{{"message", "Seats are full"}};
    if (reason) body["reason"] = *reason;
    h.service.enqueue("POST", "/api/transcribe", Reply::json(402, body));

    h.run(segments_of({"x"}));

    EXPECT_EQ(h.uploads().size(), 1u);
    EXPECT_EQ(h.progress(), kStopped);
    // Without a reason the key is absent from the output altogether, unlike actionable_url, which
    // is written as null when there is none.
    const std::string reason_json = reason ? R"("reason":")" + *reason + R"(",)" : "";
    EXPECT_EQ(h.reported(), std::vector<std::string>{R"({"event":"error","kind":"quota",)" + reason_json +
                                                     R"("message":"Seats are full","actionable_url":")" + origin() +
                                                     path + R"("})"});
    // A 402 is final: one upload, no back-off. Unlike a 401 it says nothing against the token, so
    // the store must not be asked to delete it.
    EXPECT_EQ(logs.count("backing off"), 0u);
    EXPECT_EQ(h.store->deletes(), 0);
  }
}

TEST(Pipeline, ErrorOutputsOfTheOtherServiceErrors) {
  using api::ApiError;
  // These errors go straight into api_error_output without any request. Only the server error is
  // wrapped in a sentence of its own; a protocol error shares the "server" kind but keeps its bare
  // message, and a validation error without fields gives an empty message.
  const std::vector<std::pair<ApiError, std::string>> cases = {
      {ApiError::unauthorized(),
       R"({"event":"error","kind":"auth","message":"Please sign in again.","actionable_url":null})"},
      {ApiError::validation({{"name", "too short"}, {"email", "invalid"}}),
       R"({"event":"error","kind":"client","message":"name: too short; email: invalid","actionable_url":null})"},
      {ApiError::validation({}), R"({"event":"error","kind":"client","message":"","actionable_url":null})"},
      {ApiError::client_bug("413 payload too large: x"),
       R"({"event":"error","kind":"client","message":"413 payload too large: x","actionable_url":null})"},
      {ApiError::server_error("503 Service Unavailable: busy"),
       R"({"event":"error","kind":"server","message":"Sayo is having trouble (503 Service Unavailable: busy). )"
       R"(Your recording was not uploaded.","actionable_url":null})"},
      {ApiError::protocol("decode response: eof"),
       R"({"event":"error","kind":"server","message":"decode response: eof","actionable_url":null})"},
  };
  for (const auto& [error, expected] : cases) EXPECT_EQ(serialize(api_error_output(error)), expected);

  // The network message is checked only for containing the cause, so its wording may change
  // without breaking this test.
  const output::Error network = api_error_output(ApiError::network("connection refused"));
  EXPECT_EQ(network.kind, ErrorKind::network);
  EXPECT_EQ(network.reason, std::nullopt);
  EXPECT_EQ(network.actionable_url, std::nullopt);
  EXPECT_NE(network.message.find("connection refused"), std::string::npos);
}

TEST(Pipeline, A401ForgetsTheTokenAndLaterUploadsFailWithoutARequest) {
  Harness h;
  const std::string auth_error = R"({"event":"error","kind":"auth","message":"Please sign in again.","actionable_url":null})";
  h.service.enqueue("POST", "/api/transcribe", Reply::empty(401));

  h.run(segments_of({"x"}));

  EXPECT_EQ(h.reported(), std::vector<std::string>{auth_error});
  EXPECT_EQ(h.progress(), kStopped);
  // The token has to go from both places, the store and the API client, since the client holds its
  // own copy.
  EXPECT_EQ(h.store->token(), std::nullopt);
  EXPECT_EQ(h.store->deletes(), 1);
  EXPECT_EQ(h.api->copy().token, std::nullopt);
  EXPECT_EQ(h.uploads().size(), 1u);

  // The second run has no token and must end with the same auth error before any request is made.
  // reported() hands over what has gathered since the last call, so one entry here belongs to this
  // run alone, while uploads() still counts the first run's request.
  h.run(segments_of({"y"}));
  EXPECT_EQ(h.reported(), std::vector<std::string>{auth_error});
  EXPECT_EQ(h.uploads().size(), 1u);
  EXPECT_TRUE(entries(h.deps->tmp_dir).empty());
}

TEST(Pipeline, A401DoesNotUndoASignInMadeDuringTheUpload) {
  Harness h;
  // The delay holds the 401 back long enough for a new token to be saved while the old one's
  // upload is still open. The refusal concerns "tok-1" only, so "tok-2" must survive in both the
  // store and the client.
  h.service.enqueue("POST", "/api/transcribe", Reply::empty(401).after(800ms));
  auto job = h.start(segments_of({"x"}));
  ASSERT_TRUE(h.service.wait_for_request("POST", "/api/transcribe"));
  ASSERT_TRUE(h.store->save_token("tok-2"));
  h.api->set_token("tok-2");
  ASSERT_TRUE(job.join_for(10s));

  EXPECT_EQ(h.reported().size(), 1u);  // the user is still told
  EXPECT_EQ(h.store->token(), "tok-2");
  EXPECT_EQ(h.api->copy().token, "tok-2");
}

TEST(Pipeline, CancelDuringTheBackOffSendsNothingMoreAndLeavesNoFile) {
  Harness h;
  log::CaptureLogs logs;
  // set_reply answers every request alike, so a retry or an upload of the second chunk would also
  // be answered and show up in the count below.
  h.service.set_reply("POST", "/api/transcribe", Reply::text(503, "busy"));
  auto job = h.start(segments_of({"x", "y"}));
  ASSERT_TRUE(h.service.wait_for_request("POST", "/api/transcribe"));
  // Seeing the request is not enough, as the 503 may not have been handled yet. Waiting up to 200
  // × 5 ms = 1 s for the log line makes sure that the cancel lands in the back-off and not in the
  // upload.
  for (int i = 0; i < 200 && logs.count("backing off") == 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(logs.count("backing off"), 1u);
  h.cancel.cancel();
  ASSERT_TRUE(job.join_for(5s));

  EXPECT_EQ(h.progress(), kStopped);
  EXPECT_TRUE(h.reported().empty());
  EXPECT_TRUE(entries(h.deps->tmp_dir).empty());
  std::this_thread::sleep_for(1500ms);  // past the 1 s wait: a second attempt would have come
  EXPECT_EQ(h.uploads().size(), 1u);
  EXPECT_EQ(logs.count("backing off"), 1u);
}

TEST(Pipeline, CancelDuringAnUploadAbortsTheRequest) {
  Harness h;
  log::CaptureLogs logs;
  h.service.set_reply("POST", "/api/transcribe", ok("too late").after(60s));
  auto job = h.start(segments_of({"x"}));
  ASSERT_TRUE(h.service.wait_for_request("POST", "/api/transcribe"));
  h.cancel.cancel();
  ASSERT_TRUE(job.join_for(10s));  // not the 60 s of the reply

  EXPECT_EQ(h.progress(), kStopped);
  // Cancelling is not an error: the user gets no output, only the return to Idle.
  EXPECT_TRUE(h.reported().empty());
  EXPECT_TRUE(h.injector->texts().empty());
  EXPECT_TRUE(entries(h.deps->tmp_dir).empty());
  EXPECT_EQ(h.uploads().size(), 1u);
  EXPECT_EQ(logs.count("backing off"), 0u);  // the aborted request is no failure to retry
}

TEST(Pipeline, CancelledBeforeTheFirstChunkStillReportsUploadingThenIdle) {
  Harness h;
  // Cancelling before the run starts still yields "Uploading", because there is a chunk to send.
  // An empty recording, tested further down, reports "Idle" alone.
  h.cancel.cancel();
  h.run(segments_of({"x"}));
  EXPECT_EQ(h.progress(), kStopped);
  EXPECT_TRUE(h.reported().empty());
  EXPECT_EQ(h.service.request_count(), 0u);
  EXPECT_TRUE(entries(h.deps->tmp_dir).empty());
}

TEST(Pipeline, ProjectTermsGoWithTheAudioOnlyWhenScanningIsOnAndAProjectIsActive) {
  const std::vector<TermPayload> terms = {{"Sayo", {"say oh"}}, {"soxr", {}}};
  struct Case {
    bool on;
    std::optional<std::vector<TermPayload>> active;
    bool sent;
  };
  // Only the first case sends terms. Each of the others changes one thing: scanning off, no active
  // project, or an active project with an empty list, which counts as nothing to send rather than
  // as an empty array.
  for (const Case& c : {Case{true, terms, true}, Case{false, terms, false}, Case{true, std::nullopt, false},
                        Case{true, std::vector<TermPayload>{}, false}}) {
    Harness h;
    log::CaptureLogs logs;
    h.project->on = c.on;
    h.project->terms = c.active;
    h.service.set_reply("POST", "/api/transcribe", ok("t"));

    h.run(segments_of({"x", "y"}));

    const auto uploads = h.uploads();
    ASSERT_EQ(uploads.size(), 2u);
    for (const auto& upload : uploads) {
      if (c.sent) {
        ASSERT_NE(upload.part("terms"), nullptr);
        // A term without spoken forms leaves the key out instead of sending an empty array. Both
        // chunks carry the full list.
        EXPECT_EQ(upload.part("terms")->data,
                  R"([{"written_form":"Sayo","spoken_forms":["say oh"]},{"written_form":"soxr"}])");
      } else {
        EXPECT_EQ(upload.part("terms"), nullptr);
      }
    }
    const auto lines = lines_with(logs, "sending project terms with audio");
    if (c.sent) {
      ASSERT_EQ(lines.size(), 1u);  // once per pipeline, not per chunk
      // The count is the number of terms; that there are also two uploads here is a coincidence.
      EXPECT_EQ(lines[0], "DEBUG sayo_desktop_lib::state: sending project terms with audio count=2");
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

TEST(Pipeline, EncodingAndInjectionFailuresEndWithTheirErrorAndIdle) {
  auto failing_encoder = [](audio::StreamEncoder) -> std::expected<std::vector<audio::Mp3Segment>, audio::Error> {
    // The error output shows only the outer context, "encode segment"; the inner cause does not
    // reach the user.
    return std::unexpected(audio::Error("lame set_brate: -1").context("encode segment"));
  };
  auto crashing_encoder = [](audio::StreamEncoder) -> std::expected<std::vector<audio::Mp3Segment>, audio::Error> {
    // An exception must not escape the pipeline: it becomes an ordinary client error with the
    // exception's text behind "encode join: ".
    throw std::runtime_error("encoder exploded");
  };
  struct Case {
    Encoder encode;
    std::optional<std::string> inject_error;
    bool inject_crash;
    std::vector<std::string> progress;
    std::string output;
    std::string logged;  // the ERROR line's message and reason; empty: none
  };
  // Encoding failures never get as far as "Uploading", so their progress is "Idle" alone.
  // Injection failures come after a successful upload and pass through every state. An injector
  // that returns an error is reported without an ERROR line being expected, while one that throws
  // must also be logged.
  const std::vector<Case> cases = {
      {failing_encoder, {}, false, {"Idle"}, error_json("client", "encode failed: encode segment"),
       "encoding failed err="},
      {crashing_encoder, {}, false, {"Idle"}, error_json("client", "encode join: encoder exploded"),
       "encoding ended abnormally err=encoder exploded"},
      {segments_of({"x"}), "xdo init failed: no display", false, kSuccess,
       error_json("injector", "xdo init failed: no display"), ""},
      {segments_of({"x"}), {}, true, kSuccess, error_json("injector", "inject join: injector exploded"),
       "typing ended abnormally err=injector exploded"},
  };
  for (const auto& c : cases) {
    log::CaptureLogs logs;
    Harness h;
    h.service.set_reply("POST", "/api/transcribe", ok("typed"));
    h.injector->failure = c.inject_error;
    h.injector->crash = c.inject_crash;
    h.run(c.encode);
    EXPECT_EQ(h.progress(), c.progress) << c.output;
    // Read once into a variable, because a second call would not return the same outputs again.
    auto reported = h.reported();
    // A transcript that was not typed still goes out first, marked as not typed.
    if (c.inject_error || c.inject_crash) {
      ASSERT_FALSE(reported.empty());
      EXPECT_TRUE(reported.front().starts_with(R"({"event":"transcription_done","text":"typed",)")) << reported.front();
      EXPECT_TRUE(reported.front().ends_with(R"("injector":"none"})")) << reported.front();
      // With the transcript taken off the front, all four cases can be held to the same rule:
      // exactly one error remains.
      reported.erase(reported.begin());
    }
    EXPECT_EQ(reported, std::vector<std::string>{c.output});
    EXPECT_TRUE(entries(h.deps->tmp_dir).empty());
    if (!c.logged.empty()) {
      EXPECT_TRUE(logs.contains("ERROR sayo_desktop_lib::state: " + c.logged)) << c.output;
    }
  }
}

TEST(Pipeline, NothingToEncodeOnlyReportsIdle) {
  Harness h;
  h.run(segments_of({}));
  EXPECT_EQ(h.progress(), std::vector<std::string>{"Idle"});
  EXPECT_TRUE(h.reported().empty());
  EXPECT_FALSE(fs::exists(h.deps->tmp_dir));  // not even the folder
}

TEST(Pipeline, AnUnwritableFolderIsAWriteError) {
  Harness h;
  std::ofstream(h.tmp.path() / "plain-file") << "x";
  // A path that leads through a regular file fails with ENOTDIR whoever runs the test, whereas
  // permission bits would not stop root. The folder is made only after "Uploading" is reported, so
  // the progress is kStopped.
  h.deps->tmp_dir = h.tmp.path() / "plain-file" / "tmp";
  h.run(segments_of({"x"}));
  EXPECT_EQ(h.progress(), kStopped);
  EXPECT_EQ(h.reported(), std::vector<std::string>{error_json("client", "write tmp: Not a directory (os error 20)")});
  EXPECT_EQ(h.service.request_count(), 0u);
}

TEST(Pipeline, AChunkWrittenOnlyInPartIsRemoved) {
  Harness h;
  fs::create_directories(h.deps->tmp_dir);
  // The file-size limit makes the write stop part-way (EFBIG instead of the signal).
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // Only the soft limit is lowered, so an unprivileged process may raise it again afterwards. The
  // limit covers the whole process and is therefore restored right after the run, before any
  // check.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // 64 KiB against a limit of 4096 bytes: the file is created and partly filled before the write
  // fails, which leaves something to clean up.
  h.run(segments_of({std::string(64 * 1024, 'm')}));
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);

  EXPECT_EQ(h.progress(), kStopped);
  EXPECT_EQ(h.reported(), std::vector<std::string>{error_json("client", "write tmp: File too large (os error 27)")});
  EXPECT_TRUE(entries(h.deps->tmp_dir).empty());
  EXPECT_EQ(h.service.request_count(), 0u);
}

TEST(PipelineFiles, CleanupRemovesOnlyTheSessionsEntries) {
  TempDir tmp;
  const std::string sid = "0b1c2d3e-4f50-4a61-8b72-93a4b5c6d7e8";
  // The session id followed by a hyphen decides, not the extension: "-x" goes too. Kept are a name
  // from another session, one sharing only the first eight digits, and one where the id is
  // followed by a byte that is not valid UTF-8 instead of a hyphen.
  for (const std::string& name : std::vector<std::string>{sid + "-0.mp3", sid + "-7.mp3", sid + "-x", "other-0.mp3",
                                                         "0b1c2d3e-0000-4000-8000-000000000000-0.mp3", sid + "\xff"}) {
    std::ofstream(tmp.path() / name) << "x";
  }
  cleanup_tmp(tmp.path(), sid);
  EXPECT_EQ(entries(tmp.path()), (std::vector<std::string>{"0b1c2d3e-0000-4000-8000-000000000000-0.mp3",
                                                           sid + "\xff", "other-0.mp3"}));
  cleanup_tmp(tmp.path() / "missing", sid);  // nothing to list: nothing happens
  // The index is written without padding, so chunk 12 ends in "-12.mp3".
  EXPECT_EQ(chunk_path("/t", sid, 12), fs::path("/t/" + sid + "-12.mp3"));
}

TEST(PipelineFiles, SessionIdsAreLowerCaseVersion4Uuids) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string id = new_session_id();
    ASSERT_EQ(id.size(), 36u);
    for (std::size_t k = 0; k < id.size(); ++k) {
      // Hyphens stand after 8, 12, 16 and 20 hex digits, which puts them at positions 8, 13, 18
      // and 23 of the 36.
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        EXPECT_EQ(id[k], '-') << id;
      } else {
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(id[k])) || (id[k] >= 'a' && id[k] <= 'f')) << id;
      }
    }
    EXPECT_EQ(id[14], '4') << id;
    // The variant takes the top two bits of this digit as 10, leaving 1000 to 1011 in binary, so
    // 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    seen.insert(id);
  }
  // A set drops duplicates, so 64 entries mean that no id came up twice.
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace sayo::state::test
