// SayoApiClient and the transport: URLs, headers, bodies, the shared pool, time-outs,
// cancellation and the refusals made before anything is sent.
#include <gtest/gtest.h>

#include <thread>

#include "api/client.hpp"
#include "fake_service/fake_service.hpp"
#include "log/log.hpp"

namespace sayo::api {
namespace {

using namespace std::chrono_literals;
using fake::FakeService;
using fake::Reply;

TEST(ClientUrl, TrailingSlashesOfTheBaseAreDropped) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://api.example.com", "https://api.example.com/api/me"},
      {"https://api.example.com/", "https://api.example.com/api/me"},
      {"https://api.example.com//", "https://api.example.com/api/me"},
      {"https://api.example.com/v1/", "https://api.example.com/v1/api/me"},
      {"not a url", "not a url/api/me"},
  };
  for (const auto& [base, url] : cases) {
    SayoApiClient client = SayoApiClient::create(base);
    EXPECT_EQ(client.base_url, base);  // kept as given
    EXPECT_EQ(client.url("/api/me"), url);
  }
}

TEST(ClientPool, ServiceTimeOutsAndUserAgentByDefault) {
  const SayoApiClient client = SayoApiClient::create("https://api.example.com");
  EXPECT_EQ(client.client->options().request_timeout, 120s);
  EXPECT_EQ(client.client->options().connect_timeout, 15s);
  EXPECT_EQ(client.client->options().user_agent, "SayoDesktop/1.2.0");
}

class Client : public ::testing::Test {
 protected:
  FakeService service;
  SayoApiClient client = SayoApiClient::create(service.base_url() + "/");
};

TEST_F(Client, HeadersOnEveryRequestAndBearerOnlyWhenAsked) {
  client.token = "tok-123";
  (void)client.send(ApiRequest::post("/api/echo").body({{"b", 1}, {"a", "x"}, {"Z", true}}));
  (void)client.me();  // not a token the service knows; only the request matters

  auto plain = service.wait_for_request("POST", "/api/echo");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->header("Accept"), "application/json");
  EXPECT_EQ(plain->header("User-Agent"), "SayoDesktop/1.2.0");
  EXPECT_EQ(plain->header("Authorization"), std::nullopt);
  EXPECT_EQ(plain->header("Content-Type"), "application/json");
  EXPECT_EQ(plain->header("Expect"), std::nullopt);
  EXPECT_EQ(plain->body, R"({"Z":true,"a":"x","b":1})");

  auto me = service.wait_for_request("GET", "/api/me");
  ASSERT_TRUE(me);
  EXPECT_EQ(me->header("Authorization"), "Bearer tok-123");
  EXPECT_EQ(me->header("Accept"), "application/json");
  EXPECT_TRUE(me->body.empty());
}

TEST_F(Client, AuthenticatedRequestWithoutTokenSendsNothing) {
  EXPECT_EQ(client.me().error(), ApiError::unauthorized());
  EXPECT_EQ(client.send(ApiRequest::get("/api/terms").with_bearer()).error(), ApiError::unauthorized());
  EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(Client, LogoutPostsWithoutBodyOrFormType) {
  client.token = service.model().issue_token(fake::ServiceModel::kDefaultEmail);
  ASSERT_TRUE(client.logout());
  auto r = service.wait_for_request("POST", "/api/auth/desktop/logout");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->body.empty());
  EXPECT_EQ(r->header("Content-Type"), std::nullopt);
  EXPECT_EQ(r->header("Authorization"), "Bearer " + *client.token);
}

TEST_F(Client, MultipartPartsAndExtraHeaders) {
  client.token = service.model().issue_token(fake::ServiceModel::kDefaultEmail);
  const std::string audio("ID3\x00\xff\xfe binary", 13);
  auto reply = client.call<TranscribeResponse>(ApiRequest::post("/api/transcribe")
                                                   .with_bearer()
                                                   .header("X-Session-Id", "s-1")
                                                   .header("X-Chunk-Index", "0")
                                                   .header("X-Chunk-Total", "2")
                                                   .part({"audio", audio, "s-1-0.mp3", "audio/mpeg"})
                                                   .part({"model", "whisper-large-v3-turbo"}));
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(reply->session_id, "s-1");
  EXPECT_EQ(reply->chunk_total, 2u);

  auto r = service.wait_for_request("POST", "/api/transcribe");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->header("Content-Type")->starts_with("multipart/form-data; boundary="));
  ASSERT_EQ(r->parts.size(), 2u);
  EXPECT_EQ(r->parts[0].name, "audio");
  EXPECT_EQ(r->parts[0].filename, "s-1-0.mp3");
  EXPECT_EQ(r->parts[0].content_type, "audio/mpeg");
  EXPECT_EQ(r->parts[0].data, audio);
  EXPECT_EQ(r->parts[1].name, "model");
  EXPECT_EQ(r->parts[1].filename, std::nullopt);
  EXPECT_EQ(r->parts[1].data, "whisper-large-v3-turbo");
  EXPECT_EQ(r->header("X-Session-Id"), "s-1");
}

TEST_F(Client, CopiesShareOneConnectionPool) {
  client.token = service.model().issue_token(fake::ServiceModel::kDefaultEmail);
  SayoApiClient copy = client;
  EXPECT_EQ(copy.client, client.client);
  ASSERT_TRUE(client.me());
  ASSERT_TRUE(copy.me());
  ASSERT_TRUE(SayoApiClient(copy).me());
  EXPECT_EQ(service.request_count(), 3u);
  EXPECT_EQ(service.connection_count(), 1u);

  // A client built anew has a pool of its own.
  SayoApiClient other = SayoApiClient::create(service.base_url());
  other.token = client.token;
  ASSERT_TRUE(other.me());
  EXPECT_EQ(service.connection_count(), 2u);
}

TEST_F(Client, ConcurrentSendsFromCopies) {
  client.token = service.model().issue_token(fake::ServiceModel::kDefaultEmail);
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([copy = client, &ok] {
      for (int j = 0; j < 5; ++j)
        if (copy.me()) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 40);
}

TEST_F(Client, CancellationAbortsARequestInFlight) {
  service.enqueue("GET", "/slow", Reply::json(200, "{}").after(30s));
  rt::CancellationToken cancel;
  std::thread canceller([&] {
    service.wait_for_request("GET", "/slow");
    cancel.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto result = client.send(ApiRequest::get("/slow"), &cancel);
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ApiErrorKind::Network);
  EXPECT_NE(result.error().display().find("request cancelled"), std::string::npos);

  // Already cancelled: nothing is sent.
  EXPECT_FALSE(client.send(ApiRequest::get("/other"), &cancel));
  EXPECT_TRUE(service.requests("GET", "/other").empty());
}

// Cancelled once the status and headers are in, while the body is still coming: still a
// cancellation, never a reply with an empty body to decode (and log as undecodable).
TEST_F(Client, CancellationAfterTheHeadersIsACancellationToo) {
  service.enqueue("GET", "/stalling", Reply::stalled_body(200, R"({"ok":true})", 30s));
  rt::CancellationToken cancel;
  std::thread canceller([&] {
    service.wait_for_request("GET", "/stalling");
    std::this_thread::sleep_for(300ms);  // the headers are sent at once
    cancel.cancel();
  });
  log::CaptureLogs logs;
  auto result = client.call<json::Json>(ApiRequest::get("/stalling"), &cancel);
  canceller.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ApiErrorKind::Network);
  EXPECT_TRUE(result.error().display().ends_with("request cancelled")) << result.error().display();
  EXPECT_FALSE(logs.contains("decode response failed"));
}

TEST_F(Client, TimeOutsAndBrokenReplies) {
  SayoApiClient quick = SayoApiClient::create(service.base_url(), {.request_timeout = 700ms, .connect_timeout = 500ms});
  // No status line within the request time-out: no reply at all.
  service.enqueue("GET", "/a", Reply::json(200, "{}").after(10s));
  auto late = quick.send(ApiRequest::get("/a"));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind(), ApiErrorKind::Network);
  EXPECT_NE(late.error().display().find("timed out"), std::string::npos) << late.error().display();
  EXPECT_NE(late.error().display().find("/a"), std::string::npos);  // the URL is named

  // Headers arrive, the body stalls past the time-out: a reply whose body counts as empty.
  service.enqueue("GET", "/b", Reply::stalled_body(200, R"({"ok":true})", 10s));
  auto stalled = quick.send(ApiRequest::get("/b"));
  ASSERT_TRUE(stalled) << stalled.error().display();
  EXPECT_EQ(stalled->status, 200);
  EXPECT_TRUE(stalled->body.empty());
  ASSERT_TRUE(stalled->body_error);
  auto mapped = handle_response<json::Json>(*stalled);
  ASSERT_FALSE(mapped);
  EXPECT_TRUE(mapped.error().display().ends_with(" \u2014 body: "));

  // A body cut short: also empty; an error status still maps by its code.
  Reply cut = Reply::json(402, R"({"message":"Out of minutes"})");
  cut.cut_after = 5;
  service.enqueue("GET", "/c", cut);
  auto partial = quick.call<json::Json>(ApiRequest::get("/c"));
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error().display(), "You've hit your plan limit.");

  // A connection dropped without a reply.
  service.enqueue("GET", "/d", Reply::dropped());
  auto dropped = quick.send(ApiRequest::get("/d"));
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().kind(), ApiErrorKind::Network);
}

TEST(ClientRefusals, NothingIsSentWhereItMustNotGo) {
  FakeService service;
  struct Case {
    std::string base;
    bool bearer;
    std::string fragment;
  };
  const std::vector<Case> cases = {
      {"not a url", false, "invalid URL"},
      {"ftp://127.0.0.1:" + std::to_string(service.port()), false, "only http and https"},
      {"file:///etc", false, "only http and https"},
      {"http://example.invalid", true, "refusing to send credentials over unencrypted http to example.invalid"},
      {"http://user:hunter2@example.invalid", true, "refusing to send credentials"},
      // Unparsable addresses are shown without what may be their user name and password.
      {"https://user:hunter2@exa mple.com", false, "(https://exa mple.com/version.json): invalid URL"},
      {"https://user:hunter2@[::1", true, "(https://[::1/api/me): invalid URL"},
      {"https://us@er:hunter2@ho st", false, "(https://ho st/version.json): invalid URL"},
      {"user:hunter2@ho st", false, "(ho st/version.json): invalid URL"},
  };
  for (const auto& c : cases) {
    SayoApiClient client = SayoApiClient::create(c.base);
    client.token = "tok-SECRET";
    auto result = client.send(c.bearer ? ApiRequest::get("/api/me").with_bearer() : ApiRequest::get("/version.json"));
    ASSERT_FALSE(result) << c.base;
    EXPECT_EQ(result.error().kind(), ApiErrorKind::Network);
    const std::string text = result.error().display();
    EXPECT_NE(text.find(c.fragment), std::string::npos) << text;
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
  }
  // A secret body (password, sign-in code) is held to the same rule.
  SayoApiClient plain = SayoApiClient::create("http://example.invalid");
  auto login = plain.send(ApiRequest::post("/api/auth/desktop/login").with_secret_body().body({{"password", "pw"}}));
  ASSERT_FALSE(login);
  EXPECT_NE(login.error().display().find("refusing to send credentials"), std::string::npos);
  EXPECT_EQ(service.request_count(), 0u);

  // Loopback over http and https anywhere are fine.
  for (const char* url : {"http://127.0.0.1:1", "http://localhost:1", "http://[::1]:1", "http://127.8.9.10",
                          "https://example.com"})
    EXPECT_EQ(refuse_secret_over(url), std::nullopt) << url;
  for (const char* url : {"http://10.0.0.1", "http://localhost.example.com", "http://128.0.0.1"})
    EXPECT_NE(refuse_secret_over(url), std::nullopt) << url;
}

TEST(ClientRefusals, ConnectFailureIsANetworkError) {
  int port;
  {
    FakeService gone;
    port = gone.port();
  }
  SayoApiClient client = SayoApiClient::create("http://127.0.0.1:" + std::to_string(port));
  client.token = "t";
  auto result = client.me();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ApiErrorKind::Network);
  EXPECT_TRUE(result.error().display().starts_with("network error: error sending request for url (http://127.0.0.1:"));
}

}  // namespace
}  // namespace sayo::api
