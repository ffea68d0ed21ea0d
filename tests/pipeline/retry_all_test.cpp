// Sending every kept recording again: all of them reach the user in one delivery, oldest first;
// a refused one stops none of the others and the failures are told together; one another action
// is working on is left to it; another account's (or nobody's) wait; a damaged record's segments
// still go.
#include <fstream>

#include "pipeline/harness.hpp"
#include "state/files.hpp"

namespace sayo::state::test {
namespace {

using fake::Reply;
using ::sayo::test::read_file;

// A recording kept `age` seconds ago with one segment, as the account `user_id` made it.
std::string kept_one(Harness& h, std::string segment, std::int64_t age,
                     std::optional<std::uint64_t> user_id = kUserId) {
  KeptRecord record;
  record.session_id = new_session_id();
  record.user_id = user_id;
  record.time = h.kept->now() - age;
  record.duration_seconds = 6;
  record.model = "whisper";
  record.chunks.resize(1);
  record.error_kind = "network";
  record.error_message = "Couldn't reach Sayo.";
  EXPECT_TRUE(h.kept->keep(record, std::vector<audio::Mp3Segment>{audio::Mp3Segment(segment.begin(), segment.end())}));
  return record.session_id;
}

std::vector<std::string> sent_audio(const Harness& h) {
  std::vector<std::string> out;
  for (const auto& upload : h.uploads()) out.push_back(upload.part("audio")->data);
  return out;
}

TEST(RetryAll, EveryTranscriptIsDeliveredOnceOldestFirstAndARefusalStopsNoneOfTheOthers) {
  struct Case {
    const char* name;
    std::vector<Reply> replies;  // to the uploads, oldest recording first
    std::string delivered;       // the one transcription_done's text; empty: none
    std::string error;           // the one error's message; empty: none
    std::vector<int> failed;     // by age order (0 the oldest)
  };
  const std::vector<Case> cases = {
      {"all three", {ok("first"), ok("second"), ok("third")}, "first\n\nsecond\n\nthird", "", {}},
      {"the middle one refused",
       {ok("first"), Reply::json(422, R"({"errors":{"audio":["too short"]}})"), ok("third")},
       "first\n\nthird",
       "2 of 3 recordings were sent; 1 was refused: audio: too short. The recording is kept, so you can try again.",
       {1}},
      {"two that cannot be sent",
       {Reply::json(402, R"({"message":"Out of minutes"})"), ok("second"), Reply::json(402, R"({"message":"Out of minutes"})")},
       "second",
       "1 of 3 recordings were sent; 2 were refused: Out of minutes. The recordings are kept, so you can try again.",
       {0, 2}},
      {"none through",
       {Reply::json(422, R"({"errors":{"audio":["bad"]}})"), Reply::json(402, R"({"message":"Out of minutes"})"),
        Reply::json(422, R"({"errors":{"audio":["bad"]}})")},
       "",
       "None of the 3 recordings were sent: audio: bad / Out of minutes. The recordings are kept, so you can try again.",
       {0, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    const std::vector<std::string> ids = {kept_one(h, "oldest", 300), kept_one(h, "middle", 200),
                                          kept_one(h, "newest", 100)};
    for (const auto& reply : c.replies) h.service.enqueue("POST", "/api/transcribe", reply);

    Retry retry{h};
    const RetryReport report = retry.all();
    EXPECT_EQ(sent_audio(h), (std::vector<std::string>{"oldest", "middle", "newest"}));

    std::vector<std::string> failed, sent, left;
    for (int i = 0; i < 3; ++i) {
      const bool fails = std::find(c.failed.begin(), c.failed.end(), i) != c.failed.end();
      (fails ? failed : sent).push_back(ids[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(report.sent, sent);
    EXPECT_EQ(report.failed, failed);
    for (const auto& record : h.kept->list()) left.push_back(record.session_id);
    std::reverse(left.begin(), left.end());
    EXPECT_EQ(left, failed) << "only the failed ones stay, each with its own error";

    // Delivered before the failures are told.
    std::size_t next = 0;
    if (!c.delivered.empty()) {
      ASSERT_GT(retry.seen.size(), next);
      const auto& done = std::get<output::TranscriptionDone>(retry.seen[next++]);
      EXPECT_EQ(done.text, c.delivered);
      EXPECT_EQ(done.injector, InjectorKind::none);
    }
    if (!c.error.empty()) {
      ASSERT_GT(retry.seen.size(), next);
      const auto& error = std::get<output::Error>(retry.seen[next++]);
      EXPECT_EQ(error.message, c.error);
      // One failed: its toast offers Try again for it.
      EXPECT_EQ(error.kept_session_id,
                failed.size() == 1 ? std::optional<std::string>(failed[0]) : std::optional<std::string>());
    }
    EXPECT_EQ(retry.seen.size(), next);
    for (const auto& id : failed) {
      const auto record = h.kept->load(id);
      ASSERT_TRUE(record);
      EXPECT_NE(record->error_kind, "network") << "kept with its new error";
    }
  }
}

TEST(RetryAll, ARecordingAnotherActionIsSendingIsLeftToItAndTheRestGo) {
  Harness h;
  const std::string oldest = kept_one(h, "oldest", 300);
  const std::string busy = kept_one(h, "busy", 200);
  const std::string newest = kept_one(h, "newest", 100);
  // The toast's reply waits until the home screen's Try again is over.
  h.service.enqueue("POST", "/api/transcribe", ok("slow").until_released());
  Retry toast{h};
  auto job = rt::spawn([&] { EXPECT_TRUE(toast.one(busy)); });
  ASSERT_TRUE(h.service.wait_for_request("POST", "/api/transcribe"));
  h.service.enqueue("POST", "/api/transcribe", ok("first"));
  h.service.enqueue("POST", "/api/transcribe", ok("third"));

  Retry home{h};
  const RetryReport report = home.all();
  EXPECT_EQ(report.busy, std::vector<std::string>{busy});
  EXPECT_EQ(report.sent, (std::vector<std::string>{oldest, newest}));
  EXPECT_EQ(report.to_json().dump(), R"({"sent":[")" + oldest + R"(",")" + newest + R"("],"failed":[],"busy":[")" +
                                         busy + R"("],"waiting":[]})");
  ASSERT_EQ(home.seen.size(), 1u);
  EXPECT_EQ(std::get<output::TranscriptionDone>(home.seen[0]).text, "first\n\nthird");
  h.service.release();
  ASSERT_TRUE(job.join_for(20s));
  EXPECT_EQ(std::get<output::TranscriptionDone>(toast.seen.at(0)).text, "slow");
  EXPECT_TRUE(h.kept->list().empty());
}

TEST(RetryAll, ARecordingGoesOnlyWithTheAccountThatMadeIt) {
  Harness h;
  const std::string mine = kept_one(h, "mine", 300);
  const std::string theirs = kept_one(h, "theirs", 200, 7);
  const std::string nobodys = kept_one(h, "nobody's", 100, std::nullopt);
  // A record as the version before wrote it, without the account.
  const fs::path older = h.kept->dir() / nobodys / "record.json";
  auto value = json::Json::parse(read_file(older));
  ASSERT_EQ(value.erase("user_id"), 1u);
  std::ofstream(older, std::ios::trunc) << value.dump(2);
  ASSERT_EQ(h.kept->load(nobodys)->user_id, std::nullopt);
  h.service.set_reply("POST", "/api/transcribe", ok("words"));

  Retry retry{h};
  const RetryReport report = retry.all();
  EXPECT_EQ(report.sent, std::vector<std::string>{mine});
  EXPECT_EQ(report.waiting, (std::vector<std::string>{theirs, nobodys}));
  EXPECT_EQ(sent_audio(h), std::vector<std::string>{"mine"});

  // Asked for by its id (the toast's Try again), it is refused and the user told.
  retry.seen.clear();
  const std::string refused = "This recording was made with another account: sign in with that account to send it.";
  EXPECT_EQ(retry.one(theirs), std::unexpected(refused));
  EXPECT_EQ(retry.one(nobodys), std::unexpected(refused));
  ASSERT_EQ(retry.seen.size(), 2u);
  EXPECT_EQ(std::get<output::Error>(retry.seen[0]).message, refused);
  h.account->set(std::nullopt);  // signed out: nobody's go
  EXPECT_EQ(retry.all().waiting, (std::vector<std::string>{theirs, nobodys}));
  EXPECT_EQ(h.uploads().size(), 1u);

  // Their account signs in: theirs goes.
  api::Account other;
  other.user.id = 7;
  h.account->set(other);
  EXPECT_EQ(retry.all().sent, std::vector<std::string>{theirs});
  EXPECT_EQ(sent_audio(h), (std::vector<std::string>{"mine", "theirs"}));
}

TEST(RetryAll, ADamagedRecordIsSentWholeWithTheSettingsModel) {
  Harness h;
  KeptRecord record;
  record.session_id = new_session_id();
  record.user_id = kUserId;
  record.time = h.kept->now();
  record.model = "old-model";
  record.chunks = {KeptReply{"half", 3, "free", 10, 0}, std::nullopt};
  record.error_kind = "network";
  ASSERT_TRUE(h.kept->keep(record, std::vector<audio::Mp3Segment>{{'a'}, {'b'}}));
  const fs::path file = h.kept->dir() / record.session_id / "record.json";
  const std::string whole = read_file(file);
  std::ofstream(file, std::ios::trunc) << whole.substr(0, whole.size() / 3);
  ASSERT_TRUE(h.kept->load(record.session_id)->damaged());
  EXPECT_EQ(h.kept->load(record.session_id)->user_id, kUserId);  // read from what is left
  h.service.enqueue("POST", "/api/transcribe", ok("one"));
  h.service.enqueue("POST", "/api/transcribe", ok("two"));

  Retry retry{h};
  ASSERT_TRUE(retry.one(record.session_id));
  const auto uploads = h.uploads();
  ASSERT_EQ(uploads.size(), 2u);  // what came back before cannot be read: both go
  EXPECT_EQ(uploads[0].part("model")->data, "whisper-large-v3-turbo");
  EXPECT_EQ(uploads[1].header("X-Chunk-Index"), "1");
  EXPECT_EQ(std::get<output::TranscriptionDone>(retry.seen.at(0)).text, "one two");
  EXPECT_TRUE(h.kept->list().empty());
}

}  // namespace
}  // namespace sayo::state::test
