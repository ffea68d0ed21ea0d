// The fake service's own behaviour that other suites rely on.
#include <gtest/gtest.h>

#include "api/client.hpp"
#include "fake_service/fake_service.hpp"

namespace sayo::fake {
namespace {

using api::ApiRequest;
using api::SayoApiClient;

TEST(FakeMultipart, PartsInOrderWithQuotedParameters) {
  const std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"audio\"; filename=\"a b.mp3\"\r\n"
      "Content-Type: audio/mpeg\r\n\r\n\x01\x02\r\n--XyZ\r\n"
      "Content-Disposition: form-data; name=\"terms\"\r\n\r\n[{\"written_form\":\"Kubernetes\"}]\r\n--XyZ--\r\n";
  auto parts = parse_multipart(body, "multipart/form-data; boundary=\"XyZ\"");
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].name, "audio");
  EXPECT_EQ(parts[0].filename, "a b.mp3");
  EXPECT_EQ(parts[0].content_type, "audio/mpeg");
  EXPECT_EQ(parts[0].data, "\x01\x02");
  EXPECT_EQ(parts[1].name, "terms");
  EXPECT_EQ(parts[1].content_type, std::nullopt);
  EXPECT_EQ(parts[1].data, R"([{"written_form":"Kubernetes"}])");
  EXPECT_TRUE(parse_multipart(body, "multipart/form-data").empty());
}

TEST(FakeScript, QueuedRepeatedAndModelState) {
  FakeService service;
  auto error = service.load_script(json::Json::parse(R"({
    "users": [{"email": "bo@example.com", "password": "pw", "name": "Bo", "totp": "123456"}],
    "tokens": [{"email": "bo@example.com", "token": "bo-token"}],
    "transcript": "scripted words",
    "replies": [
      {"method": "GET", "path": "/version.json", "status": 503, "body": "once"},
      {"method": "GET", "path": "/api/terms*", "status": 200, "json": {"data": []}, "repeat": true,
       "headers": {"ETag": "\"x\""}}
    ]})"));
  ASSERT_EQ(error, std::nullopt) << *error;
  SayoApiClient client = SayoApiClient::create(service.base_url());
  EXPECT_EQ(client.send(ApiRequest::get("/version.json"))->status, 503);
  EXPECT_EQ(client.send(ApiRequest::get("/version.json"))->status, 200);  // the model's manifest
  client.token = "bo-token";
  for (int i = 0; i < 2; ++i) {
    auto terms = client.send(ApiRequest::get("/api/terms/x").with_bearer());
    EXPECT_EQ(terms->header("etag"), "\"x\"");
  }
  auto me = client.me();
  ASSERT_TRUE(me) << me.error().display();
  EXPECT_EQ(me->user.name, "Bo");

  // Two-factor sign-in through the model.
  auto login = client.call<json::Json>(
      ApiRequest::post("/api/auth/desktop/login").body({{"email", "bo@example.com"}, {"password", "pw"}}));
  ASSERT_TRUE(login);
  EXPECT_EQ((*login)["two_factor_required"], true);
  auto verified = client.call<api::AuthSuccess>(ApiRequest::post("/api/auth/desktop/login/two-factor")
                                                    .body({{"challenge", (*login)["challenge"]}, {"code", "123456"}}));
  ASSERT_TRUE(verified) << verified.error().display();
  EXPECT_EQ(verified->user.email, "bo@example.com");

  EXPECT_NE(service.load_script(json::Json::parse(R"({"replies": [{"method": "GET"}]})")), std::nullopt);
}

TEST(FakeTerms, EntityTagsAndEdits) {
  FakeService service;
  SayoApiClient client = SayoApiClient::create(service.base_url());
  client.token = service.model().issue_token(ServiceModel::kDefaultEmail);
  auto first = client.send(ApiRequest::get("/api/terms").with_bearer());
  const auto etag = first->header("ETag");
  ASSERT_TRUE(etag);
  EXPECT_EQ(client.send(ApiRequest::get("/api/terms").with_bearer().header("If-None-Match", *etag))->status, 304);
  auto created = client.send(ApiRequest::post("/api/terms").with_bearer().body(
      {{"written_form", "Kubernetes"}, {"spoken_forms", json::Json::array({"cube"})}}));
  EXPECT_EQ(created->status, 201);
  EXPECT_EQ(client.send(ApiRequest::get("/api/terms").with_bearer().header("If-None-Match", *etag))->status, 200);
  EXPECT_EQ(client.send(ApiRequest::patch("/api/terms/term_1").with_bearer().body({{"enabled", false}}))->status, 200);
  EXPECT_EQ(service.model().terms()[0]["enabled"], false);
  EXPECT_EQ(client.send(ApiRequest::del("/api/terms/term%5F1").with_bearer())->status, 200);
  EXPECT_TRUE(service.model().terms().empty());
  EXPECT_EQ(client.send(ApiRequest::del("/api/terms/term_1").with_bearer())->status, 404);
  EXPECT_EQ(client.send(ApiRequest::post("/api/terms").with_bearer().body({{"written_form", ""}}))->status, 422);
}

TEST(FakeOAuth, AuthorizePageReturnsTheDeepLink) {
  FakeService service;
  SayoApiClient client = SayoApiClient::create(service.base_url());
  auto start = client.call<api::OAuthStartResponse>(
      ApiRequest::post("/api/auth/desktop/oauth/start").body({{"provider", "google"}}));
  ASSERT_TRUE(start);
  const std::string path = start->authorization_url.substr(service.base_url().size());
  auto page = client.send(ApiRequest::get(path));
  ASSERT_EQ(page->status, 302);
  const std::string location = *page->header("Location");
  ASSERT_TRUE(location.starts_with("sayo://auth/callback?code="));
  auto exchanged = client.call<api::AuthSuccess>(ApiRequest::post("/api/auth/desktop/oauth/exchange")
                                                     .body({{"code", location.substr(location.find('=') + 1)}}));
  ASSERT_TRUE(exchanged) << exchanged.error().display();
  EXPECT_EQ(exchanged->user.email, ServiceModel::kDefaultEmail);
}

}  // namespace
}  // namespace sayo::fake
