// Sending every kept recording again: all of them reach the user in one delivery, oldest first;
// a refused one stops none of the others and the failures are told together; one another action
// is working on is left to it; another account's (or nobody's) wait; a damaged record's segments
// still go.
#include <fstream>
#include <set>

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

// A recording kept while no account was known (the start-up check failed offline, the stored
// sign-in still being restored) is the signed-in account's when it was made with that account's
// token, named by its digest and never in the clear: claimed once the account is known, or found
// by Try again. Made with another token, or signed out, it waits.
TEST(RetryAll, ARecordingKeptWithoutAKnownAccountIsTheAccountsWhoseTokenItHad) {
  const std::string digest = "65dcf16ea3dfa49069628089eb4a75483070f5584b2a21ee64912b5f621f12da";  // of "tok-1"
  EXPECT_EQ(token_digest("tok-1"), digest);
  struct Case {
    const char* name;
    bool account;                      // the account was known
    std::optional<std::string> token;  // the client's token
    bool restoring = false;            // the stored sign-in (with tok-1) was being restored
    bool own;                          // the signed-in account's, once it signs in with tok-1
  };
  const std::vector<Case> cases = {
      {"with the account", true, "tok-1", false, true},
      {"offline at the start, its token kept", false, "tok-1", false, true},
      {"another sign-in's token", false, "tok-2", false, false},
      {"signed out", false, std::nullopt, false, false},
      {"while the sign-in was being restored", false, std::nullopt, true, true},
  };
  for (const bool claimed : {true, false}) {
    SCOPED_TRACE(claimed ? "claimed as the account became known" : "found by Try again");
    Harness h;
    h.keep_failures();
    h.service.set_reply("POST", "/api/transcribe", Reply::json(422, R"({"errors":{"audio":["bad"]}})"));
    api::Account account;
    account.user.id = kUserId;
    std::vector<std::string> own, others;
    std::set<std::string> known;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      if (c.restoring) h.kept->restore_begun();
      h.account->set(c.account ? std::optional<api::Account>(account) : std::nullopt);
      h.api->set_token(c.token);
      h.run(segments_of({c.name}));
      std::string id;
      for (const auto& record : h.kept->list())
        if (!known.contains(record.session_id)) id = record.session_id;
      ASSERT_FALSE(id.empty());
      known.insert(id);
      if (c.restoring) h.kept->restore_ended(digest);
      (c.own ? own : others).push_back(id);
      const std::string text = read_file(h.kept->dir() / id / "record.json");
      EXPECT_EQ(text.find("tok-"), std::string::npos) << "a token in the clear";
      EXPECT_EQ(h.kept->load(id)->token_sha256.has_value(), !c.account && (c.token || c.restoring));
    }
    // Signed in with tok-1.
    h.account->set(account);
    h.api->set_token("tok-1");
    if (claimed) {
      EXPECT_EQ(h.kept->assign_account(kUserId, digest), 2u);
      for (const auto& record : h.kept->list()) {
        const bool mine = std::find(own.begin(), own.end(), record.session_id) != own.end();
        EXPECT_EQ(record.user_id, mine ? std::optional<std::uint64_t>(kUserId) : std::nullopt) << record.session_id;
      }
    }
    h.service.clear_replies();
    h.service.clear_requests();
    h.service.set_reply("POST", "/api/transcribe", ok("words"));
    const RetryReport report = Retry{h}.all();
    auto sorted = [](std::vector<std::string> v) {
      std::sort(v.begin(), v.end());
      return v;
    };
    EXPECT_EQ(sorted(report.sent), sorted(own));
    EXPECT_EQ(sorted(report.waiting), sorted(others));
    for (const auto& upload : h.uploads()) EXPECT_EQ(upload.header("Authorization"), "Bearer tok-1");
  }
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
