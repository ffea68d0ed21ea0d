// Error reporting: a small client of the Sentry error-reporting service that records fatal
// failures only (nothing else in the system sends events, and the log is not connected to it).
//
// init_error_reporting() decides from SAYO_SENTRY_DISABLE / SAYO_SENTRY_DSN whether reporting
// is on, and when it is, starts the client (with its own upload thread) and puts its capture
// into the panic hook chain; install_flush_hook() then makes every fatal failure wait up to 2 s
// for the queued event to be sent. Both run once, on the main thread, before other threads
// exist. Client methods and current_client() are callable from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/env.hpp"
#include "lib/fatal.hpp"

namespace sayo::reporting {

// scheme://public_key[:secret_key]@host[:port]/[path/]project_id
struct Dsn {
  std::string scheme;      // "http" or "https"
  std::string public_key;
  std::string secret_key;  // empty when the DSN has none
  std::string host;        // an IPv6 address keeps its brackets
  std::optional<std::uint16_t> port;
  std::string path;  // "" or "a/b/" (ends with a slash)
  std::string project_id;
  std::string text;  // the DSN as given

  // <scheme>://<host>[:port]/<path>api/<project_id>/envelope/
  std::string envelope_url() const;
  // "Sentry sentry_version=7, sentry_key=<key>, sentry_client=<client>[, sentry_secret=<secret>]"
  std::string auth_header(std::string_view client) const;
};

// Errors: "invalid url", "no valid scheme", "username is empty", "invalid host",
// "invalid port", "empty path", "invalid project id".
std::expected<Dsn, std::string> parse_dsn(std::string_view text);

// The client configuration. Only dsn, release and environment are set by the system; the other
// values are the ones this client runs with.
struct ClientOptions {
  Dsn dsn;
  std::string_view release;  // refers to RELEASE for the rest of the process
  std::string environment = "production";
  double sample_rate = 1.0;         // every error event is sent
  double traces_sample_rate = 0.0;  // no performance monitoring
  std::size_t max_breadcrumbs = 100;
  bool send_default_pii = false;   // no user, no address
  bool attach_stacktrace = false;  // plain messages carry no stack trace (none are sent)
  bool default_integrations = true;  // fatal-failure capture, stack traces, os/device/runtime contexts
  std::chrono::milliseconds flush_limit{2000};
};

inline constexpr std::string_view kClientName = "sayo-desktop/1.2.0";
inline constexpr std::chrono::milliseconds kFlushLimit{2000};

// 32 lower-case hex digits (a random UUID without dashes).
std::string new_event_id();

// The error event of one fatal failure: level fatal, unhandled panic mechanism, the failing
// thread's frames (oldest first), os/device/runtime contexts; no user, no address.
nlohmann::json build_event(const PanicInfo& info, const ClientOptions& options, std::string_view event_id,
                           std::chrono::system_clock::time_point when);

// The envelope: header line {event_id, dsn, sent_at}, item header {"type":"event","length":N},
// the event; each line ends with a newline.
std::string build_envelope(const nlohmann::json& event, const Dsn& dsn, std::string_view event_id,
                           std::chrono::system_clock::time_point sent_at);

class Client {
 public:
  // Starts the upload thread.
  static std::shared_ptr<Client> create(ClientOptions options);
  // Stops the upload thread, dropping what is still queued. The process-wide client is never
  // destroyed; this is for clients made in tests.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const ClientOptions& options() const { return options_; }

  // Queues one event for the failure; returns at once.
  void capture_fatal(const PanicInfo& info) noexcept;

  // Blocks until every queued event has been sent (true) or the limit passes (false).
  bool flush(std::chrono::milliseconds limit);

 private:
  explicit Client(ClientOptions options);
  void upload_loop() noexcept;

  struct Queue;
  ClientOptions options_;
  std::unique_ptr<Queue> queue_;
};

// The process-wide client; null when reporting is off.
std::shared_ptr<Client> current_client();

// The release name "sayo-desktop@1.2.0": RELEASE is empty at load and filled at most once,
// under INIT; it is never changed or freed afterwards.
extern std::once_flag INIT;
extern std::string RELEASE;
std::string_view fill_release();

// What the environment decides. dsn is nullopt when reporting is off.
struct Decision {
  enum class Source { disabled, dsn_empty, dsn_variable, built_in, built_in_empty };
  Source source;
  std::optional<std::string> dsn;
  bool dsn_read;  // whether SAYO_SENTRY_DSN was looked at
};

Decision decide(const env::Reader& env, std::string_view built_in_dsn);

// Held for the rest of the process; empty when reporting is off.
struct ClientGuard {
  std::shared_ptr<Client> client;
  bool enabled() const { return client != nullptr; }
};

// Reads the environment and, when reporting is on, starts the client and installs its capture
// in the panic hook chain (capture, then the previous hook). An invalid DSN is a fatal failure
// "invalid value for DSN: <error>".
ClientGuard init_error_reporting();
// Same, with the decision's inputs given (tests and the entry).
ClientGuard init_error_reporting(const env::Reader& env, std::string_view built_in_dsn);

// Replaces the panic hook by one that runs the previous hook, then flushes the current client
// for at most 2 s.
void install_flush_hook();

}  // namespace sayo::reporting
