// The sign-in commands over the shared state.
#include <mutex>

#include "api/http.hpp"
#include "auth/auth.hpp"

namespace sayo::auth {
namespace {

using api::ApiError;

// Turns a client result into a command result: the value is moved out, and an error is reduced to
// its display text, because the IPC layer answers strings and not ApiError values.
template <typename T>
std::expected<T, std::string> displayed(std::expected<T, ApiError> result) {
  if (!result) return std::unexpected(result.error().display());
  return std::move(*result);
}

}  // namespace

// The ordered object keeps its members as they are inserted, so "kind" comes first in both shapes.
// The variant has just two alternatives, so std::get in the else branch cannot throw.
json::OrderedJson LoginOutcome::to_json() const {
  json::OrderedJson out = json::OrderedJson::object();
  if (const auto* account = std::get_if<api::Account>(&value)) {
    out["kind"] = "account";
    out["account"] = api::to_json(*account);
  } else {
    const auto& challenge = std::get<api::TwoFactorChallenge>(value);
    out["kind"] = "two_factor_required";
    out["challenge"] = challenge.challenge;
    out["methods"] = challenge.methods;
  }
  return out;
}

// The cast matters where char is signed: byte 0xC3 would be negative there and count as a blank,
// while as 195 it passes this loop. The value that refuse_secret_over returns is a refusal, so an
// empty result means the URL may be opened.
bool opens_in_browser(std::string_view url) {
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  return !api::refuse_secret_over(url).has_value();
}

std::expected<LoginOutcome, std::string> login(const AuthContext& ctx, const std::string& email,
                                               const std::string& password) {
  const api::SayoApiClient client = ctx.session.api->copy();
  auto reply = requests::login(client, email, password, ctx.device_name);
  if (!reply) return std::unexpected(reply.error().display());

  // No account exists yet on this path, so finalize_login is not run and the e-mail is remembered
  // here. The inner block releases the settings lock before the challenge is returned.
  if (auto* challenge = std::get_if<api::TwoFactorChallenge>(&*reply)) {
    {
      // Every saver of settings.json holds the write lock for the whole save.
      std::unique_lock lock(ctx.session.settings->lock);
      ctx.session.settings->settings.last_email = email;
      (void)ctx.session.settings->settings.save_to(ctx.session.settings_file);  // kept in memory on failure
    }
    return LoginOutcome{std::move(*challenge)};
  }
  // The challenge case has returned above, so the reply must hold an AuthSuccess, which is moved
  // out whole.
  auto account = api::finalize_login(ctx.session, email, std::get<api::AuthSuccess>(std::move(*reply)));
  if (!account) return std::unexpected(std::move(account.error()));
  return LoginOutcome{std::move(*account)};
}

// The e-mail is not sent with the second factor; it only goes to finalize_login, so the caller has
// to pass the one it gave to login.
std::expected<api::Account, std::string> verify_two_factor(const AuthContext& ctx, const std::string& email,
                                                           const std::string& challenge, const std::string& method,
                                                           const std::string& code) {
  const api::SayoApiClient client = ctx.session.api->copy();
  auto auth = displayed(requests::login_two_factor(client, challenge, method, code, ctx.device_name));
  if (!auth) return std::unexpected(std::move(auth.error()));
  return api::finalize_login(ctx.session, email, std::move(*auth));
}

std::expected<api::Account, std::string> register_account(const AuthContext& ctx, const std::string& email,
                                                          const std::string& password, const std::string& name) {
  const api::SayoApiClient client = ctx.session.api->copy();
  auto auth = displayed(requests::register_account(client, email, password, name, ctx.device_name));
  if (!auth) return std::unexpected(std::move(auth.error()));
  return api::finalize_login(ctx.session, email, std::move(*auth));
}

std::expected<api::OAuthStartResponse, std::string> oauth_start(const AuthContext& ctx, const std::string& provider) {
  const api::SayoApiClient client = ctx.session.api->copy();
  auto started = displayed(requests::oauth_start(client, provider, ctx.device_name));
  if (!started) return std::unexpected(std::move(started.error()));
  // Checked before begin(), so a refused URL leaves an earlier pending sign-in as it was.
  if (!opens_in_browser(started->authorization_url))
    return std::unexpected(ApiError::protocol("authorization_url is not an https URL").display());
  // The lifetime counts from this call, after the reply has arrived: with expires_in 600, codes
  // are taken for the next 600 seconds.
  if (ctx.browser) ctx.browser->begin(started->flow_id, std::chrono::seconds(started->expires_in));
  return std::move(*started);
}

std::expected<api::Account, std::string> oauth_exchange(const AuthContext& ctx, const std::string& code) {
  const api::SayoApiClient client = ctx.session.api->copy();
  auto auth = displayed(requests::oauth_exchange(client, code));
  if (!auth) return std::unexpected(std::move(auth.error()));
  // Nothing typed by the user exists in this flow: remember the service's e-mail.
  std::string email = auth->user.email;
  auto account = api::finalize_login(ctx.session, std::move(email), std::move(*auth));
  // Only a completed sign-in ends the flow; after a failed exchange it stays pending until it
  // expires.
  if (account && ctx.browser) ctx.browser->finish();
  return account;
}

}  // namespace sayo::auth
