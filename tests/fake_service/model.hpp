// Internal: the state behind ServiceModel and the default answers built from it.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "fake_service/fake_service.hpp"

namespace sayo::fake {

struct ServiceModel::Impl {
  Impl();

  // The default answer to a request, or nullopt when no endpoint matches.
  std::optional<Reply> answer(const RecordedRequest& request, const std::string& base_url);

  // Callers hold `mutex`.
  std::uint64_t add_user_locked(FakeUser user);
  json::Json account_json(const FakeUser& user) const;
  Reply auth_success(const FakeUser& user);
  const FakeUser* bearer_user(const RecordedRequest& request) const;

  static json::Json user_json(const FakeUser& user);
  static json::Json plan_json();
  static json::Json default_manifest(const std::string& base_url);

  mutable std::mutex mutex;
  std::map<std::string, FakeUser> users;              // by e-mail
  std::map<std::string, std::string> tokens;          // token -> e-mail
  std::map<std::string, std::string> challenges;      // two-factor challenge -> e-mail
  std::map<std::string, std::string> oauth_codes;     // code -> e-mail
  std::map<std::string, std::int64_t> seconds_used;   // e-mail -> transcribed seconds
  std::optional<std::string> last_token;
  std::uint64_t next_user_id = 1;
  std::uint64_t next_token = 1;
  std::uint64_t next_challenge = 1;
  std::uint64_t next_flow = 1;
  std::uint64_t next_code = 1;
  std::uint64_t next_term = 1;
  std::string transcript = "hello from the fake service";
  json::Json manifest;  // null: the default manifest
  json::Json terms = json::Json::array();
  std::uint64_t terms_limit = 500;
  std::uint64_t terms_version = 1;
};

}  // namespace sayo::fake
