// The fake service's own behaviour that other suites rely on.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "api/client.hpp"
#include "fake_service/fake_service.hpp"
#include "temp_dir.hpp"

namespace sayo::fake {
namespace {

using api::ApiRequest;
using api::SayoApiClient;

// The boundary and the filename are quoted in the headers, and the filename holds a space, so a
// parser that cut parameters at blanks or kept the quotes would fail here.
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
  // The line break before the next boundary belongs to the delimiter, so the data ends after its
  // two bytes.
  EXPECT_EQ(parts[0].data, "\x01\x02");
  EXPECT_EQ(parts[1].name, "terms");
  // A part without a Content-Type header reports none rather than a default type.
  EXPECT_EQ(parts[1].content_type, std::nullopt);
  EXPECT_EQ(parts[1].data, R"([{"written_form":"Kubernetes"}])");
  // With no boundary parameter nothing can be delimited, and the answer is an empty list.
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
  // gtest evaluates the streamed text on failure alone, so the error is dereferenced just when
  // there is one.
  ASSERT_EQ(error, std::nullopt) << *error;
  SayoApiClient client = SayoApiClient::create(service.base_url());
  // This entry has no "repeat", so one request uses it up and the same request then falls through
  // to the model.
  EXPECT_EQ(client.send(ApiRequest::get("/version.json"))->status, 503);
  EXPECT_EQ(client.send(ApiRequest::get("/version.json"))->status, 200);  // the model's manifest
  client.token = "bo-token";
  // The trailing star matches /api/terms/x, and "repeat" keeps the entry for the second pass. The
  // header is found although the script spells it ETag and the lookup uses lower case.
  for (int i = 0; i < 2; ++i) {
    auto terms = client.send(ApiRequest::get("/api/terms/x").with_bearer());
    EXPECT_EQ(terms->header("etag"), "\"x\"");
  }
  // No scripted reply covers this request, so the model answers it from the scripted user and
  // token.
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

  // An entry with nothing but a method is refused through the returned error, not by an exception.
  EXPECT_NE(service.load_script(json::Json::parse(R"({"replies": [{"method": "GET"}]})")), std::nullopt);
}

TEST(FakeTerms, EntityTagsAndEdits) {
  FakeService service;
  SayoApiClient client = SayoApiClient::create(service.base_url());
  client.token = service.model().issue_token(ServiceModel::kDefaultEmail);
  auto first = client.send(ApiRequest::get("/api/terms").with_bearer());
  // The tag belongs to the list as it is before the edits below. It gives 304 while the list is
  // unchanged and 200 with a full reply once a term has been added.
  const auto etag = first->header("ETag");
  ASSERT_TRUE(etag);
  EXPECT_EQ(client.send(ApiRequest::get("/api/terms").with_bearer().header("If-None-Match", *etag))->status, 304);
  auto created = client.send(ApiRequest::post("/api/terms").with_bearer().body(
      {{"written_form", "Kubernetes"}, {"spoken_forms", json::Json::array({"cube"})}}));
  EXPECT_EQ(created->status, 201);
  EXPECT_EQ(client.send(ApiRequest::get("/api/terms").with_bearer().header("If-None-Match", *etag))->status, 200);
  // A fresh service names its first term term_1, which the requests below depend on.
  EXPECT_EQ(client.send(ApiRequest::patch("/api/terms/term_1").with_bearer().body({{"enabled", false}}))->status, 200);
  EXPECT_EQ(service.model().terms()[0]["enabled"], false);
  // %5F is an encoded underscore, so the service has to decode the path before it looks up the id.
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
  // Cutting off the base URL leaves the path and query, which the same client can then request.
  const std::string path = start->authorization_url.substr(service.base_url().size());
  auto page = client.send(ApiRequest::get(path));
  // The client must hand back the redirect itself; following it would lose the Location header
  // that carries the code.
  ASSERT_EQ(page->status, 302);
  const std::string location = *page->header("Location");
  ASSERT_TRUE(location.starts_with("sayo://auth/callback?code="));
  // Everything after the first equals sign is sent as the code, which relies on the code being the
  // last query parameter.
  auto exchanged = client.call<api::AuthSuccess>(ApiRequest::post("/api/auth/desktop/oauth/exchange")
                                                     .body({{"code", location.substr(location.find('=') + 1)}}));
  ASSERT_TRUE(exchanged) << exchanged.error().display();
  EXPECT_EQ(exchanged->user.email, ServiceModel::kDefaultEmail);
}

// ---- The program sayo-fake-service ---------------------------------------------------------

// The program with a script, until SIGTERM; its first line names its address.
class FakeServiceProgram {
 public:
  // Starts the program with its standard output on a pipe and blocks until one line arrives. That
  // line doubles as the sign that the service is listening, so no sleep is needed.
  explicit FakeServiceProgram(const std::string& script_path) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = FAKE_SERVICE_BIN;
    std::vector<std::string> args = {program, "--script", script_path, "--quiet"};
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must stay alive and unchanged until
    // posix_spawn returns.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    // The parent's write end is closed next. Left open, it would keep fgets waiting forever on a
    // child that exits without printing.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      throw std::runtime_error("posix_spawn " + program);
    }
    FILE* in = ::fdopen(out[0], "r");
    char line[256] = {};
    // The line keeps its newline; if the child prints nothing, first_line_ stays empty and the
    // test's prefix check reports it.
    if (in && std::fgets(line, sizeof line, in)) first_line_ = line;
    if (in) std::fclose(in);
  }
  ~FakeServiceProgram() {
    // A status of zero or more means the child has been waited for, and its process id must not be
    // signalled again.
    if (pid_ > 0 && status_ < 0) (void)stop();
  }
  const std::string& first_line() const { return first_line_; }
  // SIGTERM, then the exit status.
  int stop() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // A child killed by SIGTERM, signal 15, would give 128 + 15 = 143. The 0 expected by the test
    // therefore needs a program that catches the signal and exits normally.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  std::string first_line_;
};

TEST(FakeServiceProgram, ServesItsScriptUntilTerminated) {
  const sayo::test::TempDir dir;
  const std::filesystem::path script = dir / "script.json";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // script before the program reads it.
  std::ofstream(script) << R"({
    "users": [{"email": "cy@example.com", "password": "pw", "name": "Cy"}],
    "tokens": [{"email": "cy@example.com", "token": "cy-token"}],
    "replies": [{"method": "GET", "path": "/version.json", "status": 503, "body": "maintenance"}]
  })";

  FakeServiceProgram program(script.string());
  const std::string prefix = "listening on http://127.0.0.1:";
  ASSERT_TRUE(program.first_line().starts_with(prefix)) << program.first_line();
  // Dropping the 13 characters of "listening on " leaves the URL and a newline, which the loop
  // removes.
  std::string base = program.first_line().substr(std::string_view("listening on ").size());
  while (!base.empty() && base.back() == '\n') base.pop_back();

  SayoApiClient client = SayoApiClient::create(base);
  client.token = "cy-token";
  auto me = client.me();
  ASSERT_TRUE(me) << me.error().display();
  EXPECT_EQ(me->user.email, "cy@example.com");
  auto manifest = client.call<json::Json>(ApiRequest::get("/version.json"));
  ASSERT_FALSE(manifest);
  EXPECT_EQ(manifest.error().display(), "server error: 503 Service Unavailable: maintenance");

  EXPECT_EQ(program.stop(), 0);
}

}  // namespace
}  // namespace sayo::fake
