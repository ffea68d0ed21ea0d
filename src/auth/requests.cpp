// The five sign-in requests.
#include "auth/auth.hpp"

namespace sayo::auth::requests {
namespace {

using api::ApiError;
using api::ApiRequest;
using json::Json;

// The login reply read as any JSON value, but by the strict reader of the other sign-in
// replies: a key given twice is a decode error, not a silent choice of its last value.
struct StrictValue {
  Json value;
};
std::expected<StrictValue, std::string> read_record(const Json& v, std::type_identity<StrictValue>) {
  return StrictValue{v};
}

// A sign-in POST: no bearer token whatever the client holds; a JSON object's keys come out
// in ascending byte order, whatever order they are gathered in.
ApiRequest sign_in_post(std::string path, Json body) { return ApiRequest::post(std::move(path)).body(std::move(body)); }

}  // namespace

bool asks_for_second_factor(const Json& reply) {
  if (!reply.is_object()) return false;
  if (auto it = reply.find("two_factor_required"); it != reply.end() && it->is_boolean() && it->get<bool>())
    return true;
  return reply.contains("challenge");
}

std::expected<LoginReply, ApiError> login(const api::SayoApiClient& client, const std::string& email,
                                          const std::string& password, const std::string& device_name) {
  auto request = sign_in_post("/api/auth/desktop/login",
                              Json{{"device_name", device_name}, {"email", email}, {"password", password}})
                     .with_secret_body();
  // The reply may hold the bearer token: its body is never logged or echoed.
  auto strict = client.call<StrictValue>(std::move(request), nullptr, api::BodyPrivacy::secret);
  if (!strict) return std::unexpected(std::move(strict.error()));
  const Json& reply = strict->value;
  if (asks_for_second_factor(reply)) {
    auto challenge = api::from_json<api::TwoFactorChallenge>(reply);
    if (!challenge)
      return std::unexpected(
          ApiError::protocol("decode 2fa challenge: " + api::detail::scrub_reader_error(challenge.error())));
    return LoginReply(std::move(*challenge));
  }
  auto success = api::from_json<api::AuthSuccess>(reply);
  if (!success)
    return std::unexpected(
        ApiError::protocol("decode login success: " + api::detail::scrub_reader_error(success.error())));
  return LoginReply(std::move(*success));
}

std::expected<api::AuthSuccess, ApiError> login_two_factor(const api::SayoApiClient& client,
                                                           const std::string& challenge, const std::string& method,
                                                           const std::string& code, const std::string& device_name) {
  return client.call<api::AuthSuccess>(
      sign_in_post("/api/auth/desktop/login/two-factor",
                   Json{{"challenge", challenge}, {"code", code}, {"device_name", device_name}, {"method", method}})
          .with_secret_body());
}

std::expected<api::AuthSuccess, ApiError> register_account(const api::SayoApiClient& client, const std::string& email,
                                                           const std::string& password, const std::string& name,
                                                           const std::string& device_name) {
  return client.call<api::AuthSuccess>(
      sign_in_post("/api/auth/desktop/register",
                   Json{{"device_name", device_name}, {"email", email}, {"name", name}, {"password", password}})
          .with_secret_body());
}

std::expected<api::OAuthStartResponse, ApiError> oauth_start(const api::SayoApiClient& client,
                                                             const std::string& provider,
                                                             const std::string& device_name) {
  return client.call<api::OAuthStartResponse>(
      sign_in_post("/api/auth/desktop/oauth/start", Json{{"device_name", device_name}, {"provider", provider}}));
}

std::expected<api::AuthSuccess, ApiError> oauth_exchange(const api::SayoApiClient& client, const std::string& code) {
  return client.call<api::AuthSuccess>(
      sign_in_post("/api/auth/desktop/oauth/exchange", Json{{"code", code}}).with_secret_body());
}

}  // namespace sayo::auth::requests
