// Sending one kept recording again: only the chunks without a transcript reach the service, with
// the recording's own session id, model and terms; the joined transcript is reported untyped and
// the recording removed; a new failure keeps it with the new error; a restart and a sign-in made
// in between change nothing of that.
#include "pipeline/harness.hpp"
#include "state/retry.hpp"

namespace sayo::state::test {
namespace {

using fake::Reply;

// A dictation of three chunks whose second upload failed, kept with the first transcript.
std::string kept_after_second_chunk_failed(Harness& h) {
  h.keep_failures();
  h.project->terms = std::vector<TermPayload>{{"Sayo", {"say oh"}}};
  h.service.clear_replies();
  h.service.enqueue("POST", "/api/transcribe", ok("one", 3, "free", 500, 0));
  h.service.set_reply("POST", "/api/transcribe", Reply::text(500, "down"));
  h.run(segments_of({"seg-0", "seg-1", "seg-2"}));
  const auto kept = h.kept->list();
  EXPECT_EQ(kept.size(), 1u);
  h.service.clear_replies();
  h.service.clear_requests();
  (void)h.reported();
  (void)h.progress();
  return kept.empty() ? std::string() : kept[0].session_id;
}

TEST(Retry, OnlyTheMissingChunksAreSentThenTheJoinedTextIsDeliveredUntyped) {
  Harness h;
  const std::string sid = kept_after_second_chunk_failed(h);
  // The project moved on meanwhile: the recording goes with the terms it had.
  h.project->terms = std::vector<TermPayload>{{"Other", {}}};
  h.service.enqueue("POST", "/api/transcribe", ok("two", 4, "free", 450, 0));
  h.service.enqueue("POST", "/api/transcribe", ok("thrée", 5, "pro", 400, 7));

  Retry retry{h};
  ASSERT_TRUE(retry.one(sid));

  const auto uploads = h.uploads();
  ASSERT_EQ(uploads.size(), 2u);
  for (std::size_t k = 0; k < 2; ++k) {
    const std::string index = std::to_string(k + 1);
    EXPECT_EQ(uploads[k].header("X-Session-Id"), sid);
    EXPECT_EQ(uploads[k].header("X-Chunk-Index"), index);
    EXPECT_EQ(uploads[k].header("X-Chunk-Total"), "3");
    EXPECT_EQ(uploads[k].part("audio")->data, "seg-" + index);
    EXPECT_EQ(uploads[k].part("audio")->filename, sid + "-" + index + ".mp3");
    EXPECT_EQ(uploads[k].part("model")->data, "whisper-large-v3-turbo");
    EXPECT_EQ(uploads[k].part("terms")->data, R"([{"written_form":"Sayo","spoken_forms":["say oh"]}])");
  }
  ASSERT_EQ(retry.seen.size(), 1u);
  EXPECT_EQ(serialize(retry.seen[0]), R"({"event":"transcription_done","text":"one two thrée","chars":13,"seconds":12,)"
                                      R"("tier":"pro","remaining_free_seconds":400,"balance_cents":7,"session_id":")" +
                                          sid + R"(","injector":"none"})");
  EXPECT_TRUE(h.kept->list().empty());
  // Nothing of the recording is left but its text, held until the user copies or dismisses it.
  EXPECT_EQ(entries(h.kept->dir()), std::vector<std::string>{"sent-again.txt"});
  EXPECT_EQ(h.kept->sent_again(), "one two thrée");
  EXPECT_TRUE(h.injector->texts().empty());  // never typed: the focus has moved on
}

// A delivery that cannot be held beyond the clipboard and the review window (the disk refuses
// it) still reaches them, and leaves its recordings kept, every transcript in them, so a quit
// loses nothing; the next Try again delivers them without sending anything.
TEST(Retry, ADeliveryThatCannotBeHeldLeavesItsRecordingsKept) {
  Harness h;
  const std::string sid = kept_after_second_chunk_failed(h);
  fs::create_directory(h.kept->dir() / "sent-again.txt");  // read by no one, root included
  h.service.set_reply("POST", "/api/transcribe", ok("more"));
  Retry retry{h};
  ASSERT_TRUE(retry.one(sid));
  EXPECT_EQ(std::get<output::TranscriptionDone>(retry.seen.at(0)).text, "one more more");
  const auto kept = h.kept->load(sid);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->complete());

  fs::remove(h.kept->dir() / "sent-again.txt");
  h.service.clear_requests();
  ASSERT_TRUE(retry.one(sid));
  EXPECT_TRUE(h.uploads().empty());
  EXPECT_EQ(h.kept->sent_again(), "one more more");
  EXPECT_TRUE(h.kept->list().empty());
}

TEST(Retry, ANewFailureKeepsTheRecordingWithWhatCameBackAndTheNewError) {
  Harness h;
  const std::string sid = kept_after_second_chunk_failed(h);
  h.service.enqueue("POST", "/api/transcribe", ok("two"));
  h.service.set_reply("POST", "/api/transcribe", Reply::json(402, R"({"message":"Out of minutes"})"));

  Retry retry{h};
  auto failed = retry.one(sid);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Out of minutes. The recording is kept, so you can try again.");
  ASSERT_EQ(retry.seen.size(), 1u);
  const auto& error = std::get<output::Error>(retry.seen[0]);
  EXPECT_EQ(error.kind, ErrorKind::quota);
  EXPECT_EQ(error.kept_session_id, sid);
  EXPECT_EQ(error.message, failed.error());

  const auto kept = h.kept->load(sid);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->error_kind, "quota");
  EXPECT_EQ(kept->error_message, "Out of minutes");
  EXPECT_EQ(kept->chunks[0]->transcript, "one");
  EXPECT_EQ(kept->chunks[1]->transcript, "two");
  EXPECT_FALSE(kept->chunks[2]);

  // The next try sends the last chunk only.
  h.service.clear_replies();
  h.service.clear_requests();
  h.service.set_reply("POST", "/api/transcribe", ok("three"));
  retry.seen.clear();
  ASSERT_TRUE(retry.one(sid));
  ASSERT_EQ(h.uploads().size(), 1u);
  EXPECT_EQ(h.uploads()[0].header("X-Chunk-Index"), "2");
  EXPECT_EQ(std::get<output::TranscriptionDone>(retry.seen.at(0)).text, "one two three");
}

TEST(Retry, ARecordingMadeSignedOutIsSentAfterARestartAndASignIn) {
  Harness h;
  h.keep_failures();
  h.api->set_token(std::nullopt);
  h.run(segments_of({"only"}));
  EXPECT_EQ(h.service.request_count(), 0u);
  const auto kept = h.kept->list();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].error_kind, "auth");

  // Still signed out: refused again, still kept.
  Retry before{h};
  EXPECT_EQ(before.all().failed, std::vector<std::string>{kept[0].session_id});
  EXPECT_EQ(h.kept->list().size(), 1u);

  // A restart (a new store on the same folder), then a sign-in.
  h.kept = std::make_shared<KeptRecordings>(h.kept->dir());
  h.api->set_token("tok-2");
  h.service.set_reply("POST", "/api/transcribe", ok("said while signed out"));
  Retry after{h};
  EXPECT_EQ(after.all().sent, std::vector<std::string>{kept[0].session_id});
  ASSERT_EQ(h.uploads().size(), 1u);
  EXPECT_EQ(h.uploads()[0].header("Authorization"), "Bearer tok-2");
  EXPECT_EQ(h.uploads()[0].header("X-Session-Id"), kept[0].session_id);
  EXPECT_EQ(std::get<output::TranscriptionDone>(after.seen.at(0)).text, "said while signed out");
  EXPECT_TRUE(h.kept->list().empty());
}

// Another account signs in while a recording's chunks are being sent: every chunk still goes
// with the token the recording was checked with (a dictation's at its start, a retry's at its
// account check), never part of it to the other account.
TEST(Retry, EveryChunkGoesWithTheTokenItsRecordingWasCheckedWith) {
  for (const bool retrying : {false, true}) {
    SCOPED_TRACE(retrying ? "a retry" : "a dictation");
    Harness h;
    const std::string sid = retrying ? kept_after_second_chunk_failed(h) : std::string();
    h.service.enqueue("POST", "/api/transcribe", ok("two").until_released());
    h.service.set_reply("POST", "/api/transcribe", ok("three"));
    Retry retry{h};
    auto job = retrying ? rt::spawn([&] { EXPECT_TRUE(retry.one(sid)); }) : h.start(segments_of({"one", "two"}));
    ASSERT_TRUE(h.service.wait_for_request("POST", "/api/transcribe"));
    h.api->set_token(std::nullopt);
    h.account->set(std::nullopt);
    api::Account other;
    other.user.id = 7;
    h.api->set_token("tok-other");
    h.account->set(other);
    h.service.release();
    ASSERT_TRUE(job.join_for(20s));

    const auto uploads = h.uploads();
    ASSERT_EQ(uploads.size(), 2u);
    for (const auto& upload : uploads) EXPECT_EQ(upload.header("Authorization"), "Bearer tok-1");
  }
}

TEST(Retry, OneActionAtATimeAndDiscardRemoves) {
  Harness h;
  const std::string sid = kept_after_second_chunk_failed(h);
  h.service.set_reply("POST", "/api/transcribe", ok("slow").after(1500ms));
  Retry retry{h};
  auto job = rt::spawn([&] { EXPECT_TRUE(retry.one(sid)); });
  ASSERT_TRUE(h.service.wait_for_request("POST", "/api/transcribe"));
  // While it is being sent, another try or a discard of it waits for nothing and changes nothing.
  Retry second{h};
  EXPECT_EQ(second.one(sid), std::unexpected(std::string("That recording is being sent or discarded already.")));
  EXPECT_EQ(discard_kept(*h.kept, sid), std::unexpected(std::string("That recording is being sent or discarded already.")));
  EXPECT_TRUE(discard_kept(*h.kept, std::nullopt));  // skips the one being sent
  ASSERT_TRUE(job.join_for(20s));
  EXPECT_TRUE(h.kept->list().empty());

  const std::string other = kept_after_second_chunk_failed(h);
  EXPECT_EQ(second.one("../../etc"), std::unexpected(std::string("no kept recording \"../../etc\"")));
  ASSERT_TRUE(discard_kept(*h.kept, other));
  EXPECT_TRUE(h.kept->list().empty());
  EXPECT_FALSE(discard_kept(*h.kept, other));
}

}  // namespace
}  // namespace sayo::state::test
