// The browser sign-in return, module `auth_deep_link` (log target
// sayo_desktop_lib::auth_deep_link): the `sayo://auth/callback?code=…|error=…` link that the
// service sends the browser to, delivered to the running instance by the deep-link facility
// (its own launch or a second launch's arguments).
//
//   wire()                     installs handle_auth_link on the facility once, at set-up
//   handle_auth_link()         checks each URL and hands the code or the error on
//   peek_pending_oauth_code()  takes the code that arrived while no page was listening
//   BrowserSignIn              the browser sign-in that oauth_start began; a code is taken only
//                              while one is pending and not expired, since any web page can
//                              fire a sayo:// link at the user
//
// Threads: the facility calls the handler on the main thread; peek_pending_oauth_code runs on
// the main thread; oauth_start begins a BrowserSignIn from a worker thread. PendingOAuthCode
// and BrowserSignIn are thread-safe.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/strict.hpp"

namespace sayo::host {
class App;
}

namespace sayo::auth_deep_link {

inline constexpr std::string_view kLogTarget = "sayo_desktop_lib::auth_deep_link";
inline constexpr std::string_view kOAuthCallback = "oauth-callback";
inline constexpr std::string_view kOAuthError = "oauth-error";

// The last sign-in code received and not yet collected (shared state beside AppData).
class PendingOAuthCode {
 public:
  void store(std::string code);
  // Takes the code out, leaving none.
  std::optional<std::string> take();

 private:
  std::mutex mutex_;
  std::optional<std::string> code_;
};

// The browser sign-in begun by oauth_start: its flow and when it expires.
class BrowserSignIn {
 public:
  using Clock = std::chrono::steady_clock;

  // Replaces any earlier sign-in.
  void begin(std::string flow_id, std::chrono::seconds lifetime, Clock::time_point now = Clock::now());
  // Begun, not finished and not expired.
  bool pending(Clock::time_point now = Clock::now()) const;
  std::optional<std::string> flow_id() const;
  // Ends it: later codes are dropped until the next oauth_start.
  void finish();

 private:
  struct Flow {
    std::string id;
    Clock::time_point expires_at;
  };
  mutable std::mutex mutex_;
  std::optional<Flow> flow_;
};

// Emits a UI event to every window and native listener; failures are ignored.
using Emit = std::function<void(std::string_view event, const json::Json& payload)>;

struct LinkContext {
  std::shared_ptr<PendingOAuthCode> code;  // null: a code is announced but not stored
  std::shared_ptr<BrowserSignIn> browser;  // null or not pending: codes are dropped
  Emit emit;
};

// One open request. The whole request is dropped without a log when any URL does not parse;
// otherwise each URL is handled on its own, in order.
void handle_auth_link(const std::vector<std::string>& urls, const LinkContext& ctx);
// The same for the facility's event payload, a JSON array of URL strings; anything else is
// dropped without a log.
void handle_auth_link(const json::Json& payload, const LinkContext& ctx);

// peek_pending_oauth_code: the pending code, taken out, or none.
std::optional<std::string> peek_pending_oauth_code(PendingOAuthCode& state);

// The deep-link facility as wire() needs it.
struct DeepLinkFacility {
  // Registers the configured desktop schemes at run time; empty when there is no deep-link
  // configuration.
  std::function<std::expected<void, std::string>()> register_schemes;
  // Installs an open-URL handler for the life of the application.
  std::function<void(std::function<void(const std::vector<std::string>&)>)> on_open_url;
};

// Registers the schemes (a failure is a WARN line only) and installs the handler. The context
// is looked up for every request, so state registered later is seen.
void wire(const DeepLinkFacility& facility, std::function<LinkContext()> context);

// wire() on the application: registers an empty PendingOAuthCode and BrowserSignIn as managed
// state when none is held yet, and emits through App::emit. Main thread, once, during set-up.
void wire(host::App& app);

// A text for a log field with every control character escaped (\n, \u{9b} ...).
std::string escape_controls(std::string_view text);

}  // namespace sayo::auth_deep_link
