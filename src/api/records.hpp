// The JSON records the service client reads (the account, sign-in replies, one transcribed
// chunk) and the writers of Account and OAuthStartResponse. Plain values; any thread.
//
// Readers follow one set of rules: unknown members are skipped, a repeated member is refused
// by the strict parser, integers must fit their width and sign exactly, optional members may
// be absent or null, defaulted members may be absent (null is a type error).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "api/error.hpp"
#include "json/strict.hpp"

namespace sayo::api {

struct UserSummary {
  std::uint64_t id = 0;
  std::string name;
  std::string email;
  bool store_transcripts = false;
  bool operator==(const UserSummary&) const = default;
};

struct Team {
  std::uint64_t id = 0;
  std::string name;
  std::uint64_t owner_id = 0;
  bool operator==(const Team&) const = default;
};

struct Membership {
  std::string role;
  std::string status;
  std::optional<std::uint32_t> monthly_usage_limit_seconds;
  bool can_manage_team = false;
  bool can_manage_billing = false;
  bool can_transcribe = true;
  bool operator==(const Membership&) const = default;
};

// "free", the default tier.
std::string default_tier();

struct Plan {
  std::string tier = default_tier();
  bool on_pro = false;
  std::optional<std::string> pro_renews_at;
  bool pro_on_grace_period = false;
  std::optional<std::string> pro_ends_at;
  std::int64_t credit_balance_cents = 0;
  bool payg_grace_active = false;
  bool operator==(const Plan&) const = default;
};

struct Usage {
  std::uint32_t free_seconds_used_this_month = 0;
  std::uint32_t free_seconds_allowance = 0;
  std::int32_t remaining_free_seconds = 0;
  std::optional<std::uint32_t> member_monthly_limit_seconds;
  std::uint32_t member_seconds_used_this_month = 0;
  std::optional<std::int32_t> member_remaining_seconds;
  bool operator==(const Usage&) const = default;
};

struct Account {
  UserSummary user;
  std::optional<Team> team;
  std::optional<Membership> membership;
  Plan plan;
  Usage usage;
  bool operator==(const Account&) const = default;
};

// The reply of a completed sign-in; `token` is the bearer token (never log this record).
struct AuthSuccess {
  std::string token;
  std::optional<std::uint64_t> token_id;
  UserSummary user;
  Plan plan;
  bool operator==(const AuthSuccess&) const = default;
};

struct TwoFactorChallenge {
  std::string challenge;
  std::vector<std::string> methods;
  bool operator==(const TwoFactorChallenge&) const = default;
};

struct OAuthStartResponse {
  std::string authorization_url;
  std::string flow_id;
  std::uint32_t expires_in = 0;
  bool operator==(const OAuthStartResponse&) const = default;
};

struct TranscribeResponse {
  std::string transcript;
  std::uint32_t duration_seconds = 0;
  std::string session_id;
  std::uint32_t chunk_index = 0;
  std::uint32_t chunk_total = 0;
  std::string tier;
  bool used_grace = false;
  std::int64_t balance_cents = 0;
  std::int32_t remaining_free_seconds = 0;
  bool operator==(const TranscribeResponse&) const = default;
};

// The lenient reader of Plan::credit_balance_cents: null gives 0, an integer within i64, or a
// string holding a decimal i64 with one optional sign.
std::expected<std::int64_t, std::string> deserialize_flexible_i64(const json::Json& value);

// Readers (found by handle_response / decode_body through the type tag).
std::expected<UserSummary, std::string> read_record(const json::Json& v, std::type_identity<UserSummary>);
std::expected<Team, std::string> read_record(const json::Json& v, std::type_identity<Team>);
std::expected<Membership, std::string> read_record(const json::Json& v, std::type_identity<Membership>);
std::expected<Plan, std::string> read_record(const json::Json& v, std::type_identity<Plan>);
std::expected<Usage, std::string> read_record(const json::Json& v, std::type_identity<Usage>);
std::expected<Account, std::string> read_record(const json::Json& v, std::type_identity<Account>);
std::expected<AuthSuccess, std::string> read_record(const json::Json& v, std::type_identity<AuthSuccess>);
std::expected<TwoFactorChallenge, std::string> read_record(const json::Json& v,
                                                           std::type_identity<TwoFactorChallenge>);
std::expected<OAuthStartResponse, std::string> read_record(const json::Json& v,
                                                           std::type_identity<OAuthStartResponse>);
std::expected<TranscribeResponse, std::string> read_record(const json::Json& v,
                                                           std::type_identity<TranscribeResponse>);

// Reads T from a parsed value (the login flow reads its reply as a value first).
template <typename T>
std::expected<T, std::string> from_json(const json::Json& value) {
  return read_record(value, std::type_identity<T>{});
}

// The sign-in reply holds the bearer token: its body is never logged or echoed.
template <>
inline constexpr bool kSecretReply<AuthSuccess> = true;
// A transcription reply holds what the user said: the same.
template <>
inline constexpr bool kSecretReply<TranscribeResponse> = true;

// Writers: members in their fixed order, every member present (none as null).
json::OrderedJson to_json(const Account& account);
json::OrderedJson to_json(const OAuthStartResponse& response);
std::string write_account(const Account& account);  // compact
std::string write_oauth_start(const OAuthStartResponse& response);  // compact

}  // namespace sayo::api
