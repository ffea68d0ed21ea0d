// The sign-in flows, module `auth`: the five sign-in requests to the dictation service and the
// command bodies behind the IPC commands login, verify_two_factor, register, oauth_start and
// oauth_exchange. Each command copies the shared client, sends one POST without the lock and
// ends a successful sign-in in api::finalize_login.
//
// Request bodies are compact JSON objects with their members in ascending key order, holding
// the arguments exactly as received; no sign-in request carries the bearer token, and every
// one but oauth/start holds a password or code, so it goes only over https or to loopback.
//
// The command bodies block their thread for one request (plus the account fetch of a
// completed sign-in) and may run on several worker threads at once. They log nothing.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <variant>

#include "api/client.hpp"
#include "api/records.hpp"
#include "api/session.hpp"
#include "auth_deep_link/auth_deep_link.hpp"
#include "json/strict.hpp"

namespace sayo::auth {

// The client operations: one request each, on a copy of the client.
namespace requests {

using LoginReply = std::variant<api::TwoFactorChallenge, api::AuthSuccess>;

// POST /api/auth/desktop/login {device_name, email, password}. The reply asks for a second
// factor when "two_factor_required" is true or it has a "challenge" member.
std::expected<LoginReply, api::ApiError> login(const api::SayoApiClient& client, const std::string& email,
                                               const std::string& password, const std::string& device_name);
// POST /api/auth/desktop/login/two-factor {challenge, code, device_name, method}.
std::expected<api::AuthSuccess, api::ApiError> login_two_factor(const api::SayoApiClient& client,
                                                                const std::string& challenge,
                                                                const std::string& method, const std::string& code,
                                                                const std::string& device_name);
// POST /api/auth/desktop/register {device_name, email, name, password}.
std::expected<api::AuthSuccess, api::ApiError> register_account(const api::SayoApiClient& client,
                                                                const std::string& email,
                                                                const std::string& password,
                                                                const std::string& name,
                                                                const std::string& device_name);
// POST /api/auth/desktop/oauth/start {device_name, provider}.
std::expected<api::OAuthStartResponse, api::ApiError> oauth_start(const api::SayoApiClient& client,
                                                                  const std::string& provider,
                                                                  const std::string& device_name);
// POST /api/auth/desktop/oauth/exchange {code}.
std::expected<api::AuthSuccess, api::ApiError> oauth_exchange(const api::SayoApiClient& client,
                                                              const std::string& code);

// The two-factor test of a login reply: only a JSON object can ask for a second factor.
bool asks_for_second_factor(const json::Json& reply);

}  // namespace requests

// What the sign-in commands touch of the shared state.
struct AuthContext {
  api::SessionContext session;  // api, credentials, account, settings, settings_file, emit, engine
  std::string device_name;      // AppData::device_name
  // The browser sign-in oauth_start begins and a successful oauth_exchange ends (managed state
  // registered by auth_deep_link::wire). Null: nothing is recorded.
  std::shared_ptr<auth_deep_link::BrowserSignIn> browser;
};

// The result of login.
struct LoginOutcome {
  std::variant<api::Account, api::TwoFactorChallenge> value;

  bool two_factor_required() const { return std::holds_alternative<api::TwoFactorChallenge>(value); }
  // {"kind":"account","account":…} or {"kind":"two_factor_required","challenge":…,"methods":[…]}
  json::OrderedJson to_json() const;
};

// The commands. Errors are the display texts the IPC layer answers.
std::expected<LoginOutcome, std::string> login(const AuthContext& ctx, const std::string& email,
                                               const std::string& password);
std::expected<api::Account, std::string> verify_two_factor(const AuthContext& ctx, const std::string& email,
                                                           const std::string& challenge, const std::string& method,
                                                           const std::string& code);
std::expected<api::Account, std::string> register_account(const AuthContext& ctx, const std::string& email,
                                                          const std::string& password, const std::string& name);
// Answers the service's reply unchanged. Its authorization_url is handed to the page for the
// system browser, so one that is not https (http only to loopback) is refused.
std::expected<api::OAuthStartResponse, std::string> oauth_start(const AuthContext& ctx, const std::string& provider);
std::expected<api::Account, std::string> oauth_exchange(const AuthContext& ctx, const std::string& code);

// Whether a URL from the service may be opened in the system browser: https, or http to a
// loopback host, with no blanks or control characters.
bool opens_in_browser(std::string_view url);

}  // namespace sayo::auth
