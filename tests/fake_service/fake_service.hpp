// A loopback stand-in for the dictation service, for tests and manual trials.
//
// FakeService listens on 127.0.0.1 with an ephemeral port and serves every endpoint the
// client uses: /api/auth/desktop/{login,login/two-factor,register,oauth/start,oauth/exchange,
// logout}, /api/me, /api/transcribe, /api/terms (GET, POST) and /api/terms/{id} (PATCH,
// DELETE), and /version.json. Unscripted requests get the answers of a small in-memory model
// (ServiceModel: users, tokens, two-factor codes, a terms list with entity tags, a manifest).
// Scripted replies override the model per method and path: status, headers, raw body, a delay
// before the headers (or a hold until the test releases it), a body that stalls or is cut
// short, or a dropped connection.
// Every request is recorded (method, raw path and query, headers, raw body, multipart parts).
//
// All members are thread-safe. Destroying the service wakes every delayed or stalled reply,
// closes every open connection and joins the server thread. SIGPIPE is ignored process-wide
// while a service exists (a client may hang up mid-reply).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/strict.hpp"

namespace sayo::fake {

using Headers = std::vector<std::pair<std::string, std::string>>;
using std::chrono::milliseconds;

struct RecordedPart {
  std::string name;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
  std::string data;
  Headers headers;  // the part's own headers
};

struct RecordedRequest {
  std::string method;
  std::string path;   // raw, still percent-encoded
  std::string query;  // raw text after '?', empty when none
  Headers headers;    // names as sent, empty values too; order by name
  std::string body;   // raw bytes
  std::vector<RecordedPart> parts;  // for multipart/form-data bodies
  int remote_port = 0;  // the client's port: equal ports mean one connection

  std::optional<std::string> header(std::string_view name) const;  // ASCII case-insensitive
  const RecordedPart* part(std::string_view name) const;           // first part of that name
  json::Json json() const;  // the body parsed as JSON; null when it is not JSON
};

struct Reply {
  int status = 200;
  Headers headers;
  std::string body;
  milliseconds delay{0};  // before the status line and headers are sent
  // Nothing is sent until the test calls FakeService::release (or the service stops): a reply
  // that stays in flight exactly as long as a test needs, whatever the machine's load.
  bool held = false;

  // Body delivery: send the first `stall_after` bytes, wait `stall_for` (or until the service
  // stops), then send the rest.
  std::optional<std::size_t> stall_after;
  milliseconds stall_for{std::chrono::hours(1)};
  // Declare the whole length but send only `cut_after` bytes, then close the connection.
  std::optional<std::size_t> cut_after;
  // Close the connection without sending anything.
  bool drop = false;

  static Reply json(int status, std::string body);  // Content-Type: application/json
  static Reply json(int status, const char* body) { return json(status, std::string(body)); }
  static Reply json(int status, const json::Json& body);
  static Reply text(int status, std::string body, std::string content_type = "text/plain");
  static Reply empty(int status);  // no body, no Content-Type
  static Reply dropped();
  // Headers at once, then no body bytes for `stall` (default: until the service stops).
  static Reply stalled_body(int status, std::string body, milliseconds stall = std::chrono::hours(1));

  Reply& after(milliseconds d) { delay = d; return *this; }
  Reply& until_released() { held = true; return *this; }
  Reply& with_header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
};

struct FakeUser {
  std::uint64_t id = 0;
  std::string email;
  std::string password;
  std::string name;
  std::optional<std::string> totp;  // two-factor code; set: login asks for a second factor
  json::Json account;  // the /api/me body; null: built from the user and default usage
  // The team and membership of the built body (null: none, an account that must finish setup
  // on the web).
  json::Json team;
  json::Json membership;
};

// The default behaviour of the service. Methods lock internally.
class ServiceModel {
 public:
  ServiceModel();
  ~ServiceModel();

  // The user every fresh service knows: ada@example.com / "correct horse battery staple".
  static constexpr std::string_view kDefaultEmail = "ada@example.com";
  static constexpr std::string_view kDefaultPassword = "correct horse battery staple";

  std::uint64_t add_user(FakeUser user);  // id 0 = next free id; returns the id
  void set_account(std::string_view email, json::Json account);  // /api/me body for the user
  std::string issue_token(std::string_view email);  // a bearer token valid for that user
  void add_token(std::string_view email, std::string token);
  std::optional<std::string> last_token() const;    // the token issued last
  void revoke_all_tokens();
  std::optional<std::string> user_for_token(std::string_view token) const;  // e-mail
  std::string issue_oauth_code(std::string_view email);  // exchangeable once

  void set_transcript(std::string text);  // /api/transcribe's transcript
  void set_manifest(json::Json manifest);  // /version.json
  void set_terms(json::Json terms, std::optional<std::uint64_t> limit = 500);  // array of Term objects
  json::Json terms() const;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

class FakeService {
 public:
  // Throws std::runtime_error when it cannot listen.
  FakeService();
  explicit FakeService(int port);  // 0: ephemeral
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  int port() const;
  std::string base_url() const;  // "http://127.0.0.1:<port>"

  // Scripted replies for a method and a raw path; a path ending in '*' matches every path
  // with that beginning. enqueue(): used once, in order; set_reply(): every time until
  // clear_replies(). Queued replies are used before standing ones.
  void enqueue(std::string method, std::string path, Reply reply);
  void set_reply(std::string method, std::string path, Reply reply);
  void clear_replies();

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(std::string_view method, std::string_view path) const;
  std::size_t request_count() const;
  void clear_requests();
  // Waits until a request for method and path has been recorded (including ones recorded
  // before the call); the first such request, or nullopt after the timeout.
  std::optional<RecordedRequest> wait_for_request(std::string_view method, std::string_view path,
                                                  milliseconds timeout = milliseconds(5000)) const;
  // Waits until at least `count` requests have been recorded.
  bool wait_for_count(std::size_t count, milliseconds timeout = milliseconds(5000)) const;
  // Connections accepted so far (each distinct client port counts once).
  std::size_t connection_count() const;

  ServiceModel& model();

  // Reads a script: {"replies": [{"method", "path", "status", "headers": {..}, "body": text
  // or "json": value, "delay_ms", "stall_after", "stall_ms", "cut_after", "drop", "repeat"}],
  // "users": [{"email", "password", "name", "totp", "account", "team", "membership"}], "tokens": [{"email", "token"}],
  // "transcript": text, "manifest": value, "terms": array}. Fails with a message.
  std::optional<std::string> load_script(const json::Json& script);

  // Lets one held reply (Reply::until_released) go: the one waiting, or the next to come.
  void release();

  // Called after each recorded request (for the program's request log).
  void on_request(std::function<void(const RecordedRequest&)> observer);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Multipart parsing, exposed for tests of the parser itself.
std::vector<RecordedPart> parse_multipart(std::string_view body, std::string_view content_type);

}  // namespace sayo::fake
