// One chunk upload against the loopback service: the request as sent, the retry schedule and
// the failures that are answered before anything is sent.
#include <fstream>

#include "pipeline/harness.hpp"
#include "state/upload.hpp"

namespace sayo::state::test {
namespace {

using api::ApiErrorKind;
using fake::Reply;

// Runs the chunk upload against a local fake service and checks what arrives, how often, and which
// error comes back. The fixture writes a small audio file, points a client at the service and sets
// a default success reply; tests queue their own replies ahead of it. They then call
// try_transcribe_chunk for a single attempt or transcribe_chunk_with_terms for the path with
// retries. The outcome is read from the returned value, the requests the service recorded and the
// captured log lines. Queued replies are used up in order, so a test's queue is also its schedule
// of attempts.
class Upload : public ::testing::Test {
 protected:
  Upload() {
    client.token = "tok-1";
    service.set_reply("POST", "/api/transcribe", ok("fine"));  // behind whatever a test queues
    file = tmp.path() / "3f2a-2.mp3";
    std::ofstream(file, std::ios::binary) << audio;
  }

  // Describes chunk 2 of 5 in session 3f2a; the header test expects these numbers back unshifted.
  // A list given here belongs to the caller and has to stay alive until the upload returns.
  ChunkUpload chunk(const std::vector<TermPayload>* terms = nullptr) const {
    return ChunkUpload{file, "whisper-large-v3-turbo", "3f2a", 2, 5, terms};
  }

  fake::FakeService service;
  TempDir tmp;
  // Must stay below service, because members are initialised in declaration order and this one
  // asks service for its address. The added slash checks that joining gives "/api/transcribe" and
  // not a path with two slashes.
  api::SayoApiClient client = api::SayoApiClient::create(service.base_url() + "/");
  fs::path file;
  // The length is given because the literal holds a zero byte: 4 raw bytes + 9 of text + CR LF +
  // two dashes = 17. Without it the string would stop after two bytes. The tail looks like the
  // start of a multipart delimiter, so careless framing would damage it.
  const std::string audio = std::string("\xff\xf3\x00\x01mp3 bytes\r\n--", 17);
  log::CaptureLogs logs;
};

TEST_F(Upload, SendsHeadersAndPartsFieldByField) {
  // One term with spoken forms and one without: the second must be sent with no spoken_forms key
  // at all, not with an empty list.
  const std::vector<TermPayload> terms = {{"Sayo", {"say oh", "sigh oh"}}, {"libsoxr", {}}};
  auto reply = try_transcribe_chunk(client, chunk(&terms));
  ASSERT_TRUE(reply) << reply.error().debug();

  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/api/transcribe");
  EXPECT_EQ(r.header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(r.header("Accept"), "application/json");
  EXPECT_EQ(r.header("X-Session-Id"), "3f2a");
  EXPECT_EQ(r.header("X-Chunk-Index"), "2");
  EXPECT_EQ(r.header("X-Chunk-Total"), "5");
  // Only the start is compared, as the boundary text is not fixed. A missing header becomes an
  // empty string and fails the check.
  EXPECT_TRUE(r.header("Content-Type").value_or("").starts_with("multipart/form-data; boundary="));

  ASSERT_EQ(r.parts.size(), 3u);
  EXPECT_EQ(r.parts[0].name, "audio");
  EXPECT_EQ(r.parts[0].filename, "3f2a-2.mp3");
  EXPECT_EQ(r.parts[0].content_type, "audio/mpeg");
  EXPECT_EQ(r.parts[0].data, audio);
  EXPECT_EQ(r.parts[1].name, "model");
  EXPECT_EQ(r.parts[1].filename, std::nullopt);
  EXPECT_EQ(r.parts[1].data, "whisper-large-v3-turbo");
  EXPECT_EQ(r.parts[2].name, "terms");
  EXPECT_EQ(r.parts[2].filename, std::nullopt);
  EXPECT_EQ(r.parts[2].data,
            R"([{"written_form":"Sayo","spoken_forms":["say oh","sigh oh"]},{"written_form":"libsoxr"}])");
}

TEST_F(Upload, NoTermsMeansTwoPartsAndABadFileNameBecomesAudioMp3) {
  const fs::path odd = tmp.path() / "chunk-\xff.mp3";
  fs::copy_file(file, odd);
  // An empty list, unlike the null pointer chunk() uses by default. It must drop the terms part
  // instead of sending "[]".
  const std::vector<TermPayload> none;
  ChunkUpload upload = chunk(&none);
  upload.file = odd;
  ASSERT_TRUE(try_transcribe_chunk(client, upload));

  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_EQ(requests[0].parts.size(), 2u);
  EXPECT_EQ(requests[0].parts[0].name, "audio");
  EXPECT_EQ(requests[0].parts[0].filename, "audio.mp3");
  EXPECT_EQ(requests[0].parts[1].name, "model");
}

TEST_F(Upload, ServerErrorsAreRetriedTwiceWithAWarningEach) {
  service.enqueue("POST", "/api/transcribe", Reply::text(503, "first"));
  service.enqueue("POST", "/api/transcribe", Reply::text(503, "second"));
  service.enqueue("POST", "/api/transcribe", ok("third time lucky"));
  // Guards arrivals between the service's callback and the checks further down. The callback
  // refers to locals of this test while service outlives the body, so the upload has to be over
  // before the test returns.
  std::mutex arrivals_mutex;
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  service.on_request([&](const fake::RecordedRequest&) {
    std::lock_guard lock(arrivals_mutex);
    arrivals.push_back(std::chrono::steady_clock::now());
  });

  auto reply = transcribe_chunk_with_terms(client, chunk());
  ASSERT_TRUE(reply) << reply.error().debug();
  EXPECT_EQ(reply->transcript, "third time lucky");
  EXPECT_EQ(service.requests().size(), 3u);
  {
    // The waits between the attempts: 1 s after the first, 3 s after the second. The upper
    // bound only tells the two waits apart; each gap also holds a loopback round trip.
    std::lock_guard lock(arrivals_mutex);
    ASSERT_EQ(arrivals.size(), 3u);
    const auto first_gap = arrivals[1] - arrivals[0];
    const auto second_gap = arrivals[2] - arrivals[1];
    EXPECT_GE(first_gap, 1s);
    EXPECT_LT(first_gap, 2900ms);
    EXPECT_GE(second_gap, 3s);
  }

  // Attempts are numbered from 0 and the last one has no wait after it, so three attempts give two
  // warnings, attempt=0 and attempt=1.
  const auto warns = lines_with(logs, "transcribe attempt failed, backing off");
  ASSERT_EQ(warns.size(), 2u);
  EXPECT_TRUE(warns[0].starts_with("WARN sayo_desktop_lib::state:"));
  EXPECT_NE(warns[0].find("ServerError(\"503 Service Unavailable: first\")"), std::string::npos) << warns[0];
  EXPECT_NE(warns[0].find("attempt=0"), std::string::npos);
  EXPECT_NE(warns[1].find("second"), std::string::npos);
  EXPECT_NE(warns[1].find("attempt=1"), std::string::npos);
}

TEST_F(Upload, ThirdServerErrorIsReturnedWithoutAThirdWarning) {
  service.enqueue("POST", "/api/transcribe", Reply::text(500, "one"));
  service.enqueue("POST", "/api/transcribe", Reply::text(502, "two"));
  service.enqueue("POST", "/api/transcribe", Reply::text(503, "three"));

  // A fourth attempt would find the queue empty, get the default success and fail the next check.
  auto reply = transcribe_chunk_with_terms(client, chunk());
  ASSERT_FALSE(reply);
  // Each reply has its own status and text, which shows that the last failure is returned and not
  // the first.
  EXPECT_EQ(reply.error(), api::ApiError::server_error("503 Service Unavailable: three"));
  EXPECT_EQ(service.requests().size(), 3u);
  EXPECT_EQ(logs.count("transcribe attempt failed, backing off"), 2u);
}

// A connection closed without a reply is retried like a server error, but logged as a Network
// error. One drop costs one wait, hence a single warning.
TEST_F(Upload, ADroppedConnectionIsRetried) {
  service.enqueue("POST", "/api/transcribe", Reply::dropped());
  service.enqueue("POST", "/api/transcribe", ok("after the drop"));

  auto reply = transcribe_chunk_with_terms(client, chunk());
  ASSERT_TRUE(reply) << reply.error().debug();
  EXPECT_EQ(reply->transcript, "after the drop");
  const auto warns = lines_with(logs, "transcribe attempt failed, backing off");
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_NE(warns[0].find("err=Network("), std::string::npos) << warns[0];
}

// The service may have taken an attempt whose connection then closed without a reply: the
// attempt counts as made, even when it went over a connection an earlier request left open
// (libcurl would send it once more on a new connection by itself).
TEST_F(Upload, EachAttemptIsSentOnceWhenTheConnectionClosesWithoutAReply) {
  ASSERT_TRUE(try_transcribe_chunk(client, chunk()));  // leaves its connection open for the next
  // Exactly one drop per attempt. If the library silently resent a request, that would use up a
  // drop early, and a later attempt would reach the default success.
  for (int i = 0; i < kUploadAttempts; ++i) service.enqueue("POST", "/api/transcribe", Reply::dropped());

  auto reply = transcribe_chunk_with_terms(client, chunk());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind(), ApiErrorKind::Network);
  // The extra 1 is the request that opened the connection: 1 + 3 attempts = 4.
  EXPECT_EQ(service.requests("POST", "/api/transcribe").size(), 1u + kUploadAttempts);
  EXPECT_EQ(lines_with(logs, "transcribe attempt failed, backing off").size(), 2u);
}

TEST_F(Upload, OtherFailuresAreReturnedAfterOneRequest) {
  // Client errors, and a 200 whose body cannot be parsed, are final: sending the same chunk again
  // is not tried. The kind depends on the status, so 413 and 404 share ClientBug while 402 and 422
  // have kinds of their own.
  const std::vector<std::pair<Reply, ApiErrorKind>> cases = {
      {Reply::empty(401), ApiErrorKind::Unauthorized},
      {Reply::json(402, R"({"message":"Out of minutes","reason":"quota"})"), ApiErrorKind::QuotaExceeded},
      {Reply::text(413, "too big"), ApiErrorKind::ClientBug},
      {Reply::json(422, R"({"errors":{"model":["unknown"]}})"), ApiErrorKind::Validation},
      {Reply::text(404, "nope"), ApiErrorKind::ClientBug},
      {Reply::text(200, "not json"), ApiErrorKind::Protocol},
  };
  for (const auto& [reply, kind] : cases) {
    // Starts the count afresh, so the check for one request applies to this case alone.
    service.clear_requests();
    service.enqueue("POST", "/api/transcribe", reply);
    auto result = transcribe_chunk_with_terms(client, chunk());
    ASSERT_FALSE(result) << reply.status;
    EXPECT_EQ(result.error().kind(), kind) << reply.status;
    EXPECT_EQ(service.requests().size(), 1u) << reply.status;
  }
  // The log is not cleared between cases, so this one check covers the whole table.
  EXPECT_EQ(logs.count("transcribe attempt failed"), 0u);
}

TEST_F(Upload, WithoutATokenNothingIsReadOrSent) {
  client.token.reset();
  ChunkUpload upload = chunk();
  upload.file = tmp.path() / "never-written.mp3";  // reading it first would give ClientBug
  EXPECT_EQ(transcribe_chunk_with_terms(client, upload).error(), api::ApiError::unauthorized());
  // Tells the client's own refusal apart from a 401 sent by the service, which would have left one
  // request here.
  EXPECT_EQ(service.request_count(), 0u);
  EXPECT_EQ(logs.count("transcribe attempt failed"), 0u);
}

TEST_F(Upload, AMissingChunkFileIsAClientBugAndNotRetried) {
  // Removes the file the fixture wrote; the token is still set, so the upload gets as far as
  // reading it.
  fs::remove(file);
  auto result = transcribe_chunk_with_terms(client, chunk());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ApiErrorKind::ClientBug);
  // Compares only the start of the message, the fixed prefix and the system's error text, and
  // leaves open what follows.
  EXPECT_TRUE(result.error().text().starts_with("read audio file: No such file or directory"))
      << result.error().text();
  EXPECT_EQ(service.request_count(), 0u);
  EXPECT_EQ(logs.count("transcribe attempt failed"), 0u);
}

}  // namespace
}  // namespace sayo::state::test
