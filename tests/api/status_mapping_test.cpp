// The status mapping end to end: scripted replies from the fake service through the client.
#include <gtest/gtest.h>

#include "api/client.hpp"
#include "fake_service/fake_service.hpp"
#include "log/log.hpp"

namespace sayo::api {
namespace {

using fake::FakeService;
using fake::Reply;

// The client is built from the service's address, so service must stay declared before it: members
// are initialised in declaration order.
class StatusMapping : public ::testing::Test {
 protected:
  FakeService service;
  SayoApiClient client = SayoApiClient::create(service.base_url());

  // Queues one reply and makes the one request that uses it up, so replies cannot leak from one
  // call to the next. Asking for plain Json means that a successful status fails only if its body
  // does not parse.
  std::expected<json::Json, ApiError> fetch(Reply reply) {
    service.enqueue("GET", "/probe", std::move(reply));
    return client.call<json::Json>(ApiRequest::get("/probe"));
  }
};

TEST_F(StatusMapping, EveryStatusClassGivesItsExactText) {
  const std::string html = "<html><body>Payment</body></html>";
  struct Case {
    Reply reply;
    std::string display;
  };
  // The 402 rows show the order of choice: a string "message", then a string "error", then the
  // fixed text. With message 5 and error "Card declined" the number is passed over. A 401 ignores
  // its body altogether, a status without a known name is shown as such, and the invalid byte 0xff
  // becomes U+FFFD.
  const std::vector<Case> cases = {
      {Reply::json(401, R"({"message":"ignored"})"), "unauthorized \u2014 please sign in again"},
      {Reply::text(401, "not json at all"), "unauthorized \u2014 please sign in again"},
      {Reply::json(402, R"({"message":"Out of minutes","reason":"monthly_limit"})"), "Out of minutes"},
      {Reply::json(402, R"({"message":5,"error":"Card declined"})"), "Card declined"},
      {Reply::text(402, html, "text/html"), "You've hit your plan limit."},
      {Reply::text(413, "too big"), "client error: 413 payload too large: too big"},
      {Reply::json(422, R"({"errors":{"name":["too short",7,"taken"],"email":["invalid"],"x":"s"}})"),
       "validation failed"},
      {Reply::text(503, "down for maintenance"), "server error: 503 Service Unavailable: down for maintenance"},
      {Reply::text(500, ""), "server error: 500 Internal Server Error: "},
      {Reply::text(599, "odd"), "server error: 599 <unknown status code>: odd"},
      {Reply::json(404, R"({"message":"Not Found"})"),
       R"(client error: unexpected status 404 Not Found: {"message":"Not Found"})"},
      {Reply::empty(304), "client error: unexpected status 304 Not Modified: "},
      {Reply::text(409, "conflict"), "client error: unexpected status 409 Conflict: conflict"},
      {Reply::empty(302).with_header("Location", "/elsewhere"), "client error: unexpected status 302 Found: "},
      {Reply::text(400, "bad \xff bytes"), "client error: unexpected status 400 Bad Request: bad \uFFFD bytes"},
  };
  for (const auto& c : cases) {
    auto result = fetch(c.reply);
    // Needed before error() is read, which is undefined on a result that holds a value.
    ASSERT_FALSE(result) << c.display;
    EXPECT_EQ(result.error().display(), c.display);
  }
  // The redirect was not followed.
  EXPECT_TRUE(service.requests("GET", "/elsewhere").empty());
}

TEST_F(StatusMapping, PayloadsCarriedBeyondTheText) {
  auto quota = fetch(Reply::json(402, R"({"message":"m","reason":"payg"})"));
  ASSERT_FALSE(quota);
  EXPECT_EQ(quota.error().kind(), ApiErrorKind::QuotaExceeded);
  EXPECT_EQ(quota.error().reason(), "payg");
  auto no_reason = fetch(Reply::text(402, "<html/>"));
  // A body that is not JSON gives no reason at all, rather than an empty one.
  EXPECT_EQ(no_reason.error().reason(), std::nullopt);

  auto validation = fetch(Reply::json(422, R"({"errors":{"name":["too short",7,"taken"],"email":["invalid"]}})"));
  // The pairs come out by field name, email before name although the body lists name first.
  // Messages within a field keep their order, and the 7 is dropped because it is not a string.
  const std::vector<ValidationError> pairs = {{"email", "invalid"}, {"name", "too short"}, {"name", "taken"}};
  EXPECT_EQ(validation.error().errors(), pairs);
  // An unreadable 422 body is still a validation error, only with an empty list.
  EXPECT_TRUE(fetch(Reply::text(422, "nope")).error().errors().empty());

  // The whole body, unshortened, in error texts.
  const std::string long_body(2000, 'x');
  // 2000 characters is well past the 500 at which the decode error of the next test cuts its body.
  EXPECT_EQ(fetch(Reply::text(502, long_body)).error().display(), "server error: 502 Bad Gateway: " + long_body);
}

TEST_F(StatusMapping, UndecodableSuccessBodyIsOneLoggedProtocolError) {
  struct Case {
    Reply reply;
    std::string body_part;
  };
  // An empty body is a decode failure even with status 204, and so is valid JSON followed by more
  // text. The last row pins the cut: of 600 characters, 500 are kept and an ellipsis is added.
  const std::vector<Case> cases = {
      {Reply::empty(200), ""},
      {Reply::text(200, R"({"ok":true} trailing)"), R"({"ok":true} trailing)"},
      {Reply::text(204, ""), ""},
      {Reply::text(200, std::string(600, 'z')), std::string(500, 'z') + "\u2026"},
  };
  for (const auto& c : cases) {
    // Made before the request and anew for each case, so the counts below cover exactly one call.
    log::CaptureLogs logs;
    auto result = fetch(c.reply);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ApiErrorKind::Protocol);
    const std::string text = result.error().display();
    EXPECT_TRUE(text.starts_with("protocol error: decode response: ")) << text;
    EXPECT_TRUE(text.ends_with(" \u2014 body: " + c.body_part)) << text;
    EXPECT_EQ(logs.count("ERROR sayo_desktop_lib::api: decode response failed"), 1u);
    EXPECT_EQ(logs.lines().size(), 1u);
    // The log gets the body's length, never the body (it may be what the user said).
    EXPECT_TRUE(logs.contains(" length=" + std::to_string(c.reply.body.size()))) << logs.lines().front();
    // An empty fragment would be found at position 0. For the others, eight characters are enough
    // to reveal a quoted body, such as "zzzzzzzz" in the last row.
    if (!c.body_part.empty()) {
      EXPECT_EQ(logs.lines().front().find(c.body_part.substr(0, 8)), std::string::npos);
    }
  }
  // Not even the fragment a parser error quotes.
  log::CaptureLogs quoted;
  // The string in this body is never closed, so parsing fails inside the very text that must stay
  // out of the log.
  ASSERT_FALSE(fetch(Reply::text(200, R"({"transcript": "meet me at the harbour at noon)")));
  ASSERT_EQ(quoted.lines().size(), 1u);
  EXPECT_EQ(quoted.lines().front().find("harbour"), std::string::npos) << quoted.lines().front();
  // Only a decode failure is logged.
  log::CaptureLogs logs;
  (void)fetch(Reply::text(500, "x"));
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(StatusMapping, SignInReplyBodyIsNeverEchoed) {
  const std::string secret = "tok-SECRET-7d1f";
  log::CaptureLogs logs;
  // This is well-formed JSON, so the failure comes from reading it as AuthSuccess. The secret
  // stands in both the token and the user id, so an error that quoted either value would be
  // caught.
  const std::string body = R"({"token":")" + secret + R"(","user":{"id":"x-)" + secret + R"("}})";
  service.enqueue("POST", "/api/auth/desktop/oauth/exchange", Reply::json(200, body));
  // No privacy argument is passed: the result type alone has to be enough to withhold the body.
  auto result = client.call<AuthSuccess>(ApiRequest::post("/api/auth/desktop/oauth/exchange"));
  ASSERT_FALSE(result);
  const std::string text = result.error().display();
  EXPECT_TRUE(text.starts_with("protocol error: decode response: ")) << text;
  // The byte count takes the place of the body, which keeps the error useful without showing its
  // content.
  EXPECT_TRUE(text.ends_with(" \u2014 body: " + std::to_string(body.size()) + " bytes")) << text;
  EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
  ASSERT_EQ(logs.count("decode response failed"), 1u);
  for (const auto& line : logs.lines()) EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;

  // A login reply read as a plain value: the caller marks it secret, and a parse error does
  // not quote the input either.
  service.enqueue("POST", "/api/auth/desktop/login", Reply::json(200, R"({"token":")" + secret + R"(",})"));
  // Json says nothing about what the body holds, so the caller has to pass the privacy itself. The
  // trailing comma in the reply makes the parse fail after the token has been read.
  auto login = client.call<json::Json>(ApiRequest::post("/api/auth/desktop/login"), nullptr, BodyPrivacy::secret);
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error().display().find("SECRET"), std::string::npos) << login.error().display();
  // The capture has been alive since the start of the test, so this goes over the lines of both
  // calls.
  for (const auto& line : logs.lines()) EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
}

}  // namespace
}  // namespace sayo::api
