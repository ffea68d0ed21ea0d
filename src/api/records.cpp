/*
 * Turns the service's JSON replies into typed records, and writes two of them, the account and the
 * OAuth start reply, back to compact JSON. decode_body parses the reply text and calls the
 * read_record overload for the wanted type; records made of other records reach further overloads
 * through the nested helpers. A reader gives either a whole record or an error text, which
 * handle_response hands to decode_failure. A missing field is an error unless it is read as
 * optional, with a default, or behind a check for its key. The functions share no state.
 */
#include "api/records.hpp"

#include <charconv>
#include <limits>

namespace sayo::api {
namespace {

using json::Fields;
using json::Json;
using json::OrderedJson;

// T needs its own read_record overload. The type_identity tag selects it, since overloads cannot
// differ by return type alone. An error inside the inner record becomes the error of the outer
// one.
template <typename T>
std::expected<T, std::string> nested(const Fields& f, std::string_view key) {
  SAYO_TRY(value, f.required<Json>(key));
  return read_record(value, std::type_identity<T>{});
}

template <typename T>
std::expected<std::optional<T>, std::string> nested_optional(const Fields& f, std::string_view key) {
  // A missing key and an explicit null both mean "no record". A value that is present but
  // malformed still fails, so a broken team is not mistaken for an account without a team.
  if (!f.has(key) || f.is_null(key)) return std::optional<T>();
  SAYO_TRY(value, nested<T>(f, key));
  return std::optional<T>(std::move(value));
}

template <typename T>
std::expected<T, std::string> nested_or_default(const Fields& f, std::string_view key) {
  // Only a missing key gives the default. A null is passed on to T's reader like any other value,
  // unlike in nested_optional.
  if (!f.has(key)) return T{};
  return nested<T>(f, key);
}

// OrderedJson keeps insertion order, so in these writers the order of the assignments is the order
// of the keys in the output text.
OrderedJson to_json(const UserSummary& u) {
  OrderedJson o = OrderedJson::object();
  o["id"] = u.id;
  o["name"] = u.name;
  o["email"] = u.email;
  o["store_transcripts"] = u.store_transcripts;
  return o;
}

OrderedJson to_json(const Team& t) {
  OrderedJson o = OrderedJson::object();
  o["id"] = t.id;
  o["name"] = t.name;
  o["owner_id"] = t.owner_id;
  return o;
}

OrderedJson to_json(const Membership& m) {
  OrderedJson o = OrderedJson::object();
  o["role"] = m.role;
  o["status"] = m.status;
  o["monthly_usage_limit_seconds"] = json::or_null(m.monthly_usage_limit_seconds);
  o["can_manage_team"] = m.can_manage_team;
  o["can_manage_billing"] = m.can_manage_billing;
  o["can_transcribe"] = m.can_transcribe;
  return o;
}

OrderedJson to_json(const Plan& p) {
  OrderedJson o = OrderedJson::object();
  o["tier"] = p.tier;
  o["on_pro"] = p.on_pro;
  // The date keys are set even when the optional is empty, so the object has the same keys for
  // every plan.
  o["pro_renews_at"] = json::or_null(p.pro_renews_at);
  o["pro_on_grace_period"] = p.pro_on_grace_period;
  o["pro_ends_at"] = json::or_null(p.pro_ends_at);
  o["credit_balance_cents"] = p.credit_balance_cents;
  o["payg_grace_active"] = p.payg_grace_active;
  return o;
}

OrderedJson to_json(const Usage& u) {
  OrderedJson o = OrderedJson::object();
  o["free_seconds_used_this_month"] = u.free_seconds_used_this_month;
  o["free_seconds_allowance"] = u.free_seconds_allowance;
  o["remaining_free_seconds"] = u.remaining_free_seconds;
  o["member_monthly_limit_seconds"] = json::or_null(u.member_monthly_limit_seconds);
  o["member_seconds_used_this_month"] = u.member_seconds_used_this_month;
  o["member_remaining_seconds"] = json::or_null(u.member_remaining_seconds);
  return o;
}

// The reason texts the lenient integer reader reports, worded as the service's own parser words them.
std::expected<std::int64_t, std::string> parse_i64(std::string_view s) {
  if (s.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
  bool negative = false;
  std::string_view digits = s;
  // One leading sign is accepted and dropped, so "+5" gives 5. Blanks are not trimmed: " 5" fails
  // the digit check below.
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // A sign with nothing after it, "+" or "-", ends here; without this check it would pass both
  // loops and give 0.
  if (digits.empty()) return std::unexpected(std::string("invalid digit found in string"));
  // All characters are checked before any arithmetic, so a text that is both too long and
  // malformed reports the bad digit, not the overflow.
  for (char c : digits)
    if (c < '0' || c > '9') return std::unexpected(std::string("invalid digit found in string"));
  // Accumulate toward the sign so that i64::MIN parses.
  std::int64_t value = 0;
  for (char c : digits) {
    const int d = c - '0';
    if (negative) {
      // The limit is tested before multiplying, because signed overflow is undefined. Division
      // rounds toward zero, which makes the bound exact: with value -922337203685477580, a last
      // digit 8 gives the bound -922337203685477580 and passes, while 9 gives -922337203685477579
      // and is refused.
      if (value < (std::numeric_limits<std::int64_t>::min() + d) / 10)
        return std::unexpected(std::string("number too small to fit in target type"));
      value = value * 10 - d;
    } else {
      // The mirror of the test above: after 922337203685477580 a last digit 7 still fits, while 8
      // lowers the bound to 922337203685477579 and is refused.
      if (value > (std::numeric_limits<std::int64_t>::max() - d) / 10)
        return std::unexpected(std::string("number too large to fit in target type"));
      value = value * 10 + d;
    }
  }
  return value;
}

}  // namespace

std::string default_tier() { return "free"; }

// Accepts an integer as a JSON number or as decimal text, so 1250 and "1250" both give 1250; null
// counts as 0.
std::expected<std::int64_t, std::string> deserialize_flexible_i64(const Json& value) {
  if (value.is_null()) return 0;
  // is_number_integer is also true for unsigned values. They are kept out here because
  // get<std::int64_t> would wrap those above the i64 maximum to negative numbers.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(u);
  }
  // Reached by unsigned values above the i64 maximum and by every floating-point number, even a
  // whole one such as 12.0; nothing is rounded.
  if (value.is_number()) return std::unexpected("number out of i64 range: " + json::dump_compact(value));
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    auto parsed = parse_i64(text);
    if (!parsed) return std::unexpected("string " + debug_quote(text) + " not an i64: " + parsed.error());
    return *parsed;
  }
  // Booleans, arrays and objects end here.
  return std::unexpected("expected number/string for i64, got " + json::dump_compact(value));
}

std::expected<UserSummary, std::string> read_record(const Json& v, std::type_identity<UserSummary>) {
  SAYO_TRY(f, Fields::of(v, "struct UserSummary"));
  UserSummary out;
  SAYO_TRY(id, f.required<std::uint64_t>("id"));
  SAYO_TRY(name, f.required<std::string>("name"));
  SAYO_TRY(email, f.required<std::string>("email"));
  SAYO_TRY(store, f.or_default<bool>("store_transcripts", false));
  out.id = id;
  out.name = std::move(name);
  out.email = std::move(email);
  out.store_transcripts = store;
  return out;
}

std::expected<Team, std::string> read_record(const Json& v, std::type_identity<Team>) {
  SAYO_TRY(f, Fields::of(v, "struct Team"));
  SAYO_TRY(id, f.required<std::uint64_t>("id"));
  SAYO_TRY(name, f.required<std::string>("name"));
  SAYO_TRY(owner, f.required<std::uint64_t>("owner_id"));
  // The values are matched by position. id and owner_id have the same type, so swapping them would
  // compile without an error.
  return Team{id, std::move(name), owner};
}

std::expected<Membership, std::string> read_record(const Json& v, std::type_identity<Membership>) {
  SAYO_TRY(f, Fields::of(v, "struct Membership"));
  Membership out;
  SAYO_TRY(role, f.required<std::string>("role"));
  SAYO_TRY(status, f.required<std::string>("status"));
  SAYO_TRY(limit, f.optional<std::uint32_t>("monthly_usage_limit_seconds"));
  SAYO_TRY(team, f.or_default<bool>("can_manage_team", false));
  SAYO_TRY(billing, f.or_default<bool>("can_manage_billing", false));
  // This permission defaults to true, while the two management rights default to false: a reply
  // that omits all three describes a member who can transcribe but not manage.
  SAYO_TRY(transcribe, f.or_default<bool>("can_transcribe", true));
  out.role = std::move(role);
  out.status = std::move(status);
  out.monthly_usage_limit_seconds = limit;
  out.can_manage_team = team;
  out.can_manage_billing = billing;
  out.can_transcribe = transcribe;
  return out;
}

std::expected<Plan, std::string> read_record(const Json& v, std::type_identity<Plan>) {
  SAYO_TRY(f, Fields::of(v, "struct Plan"));
  Plan out;
  SAYO_TRY(tier, f.or_default<std::string>("tier", default_tier()));
  SAYO_TRY(on_pro, f.or_default<bool>("on_pro", false));
  SAYO_TRY(renews, f.optional<std::string>("pro_renews_at"));
  SAYO_TRY(grace, f.or_default<bool>("pro_on_grace_period", false));
  SAYO_TRY(ends, f.optional<std::string>("pro_ends_at"));
  // Stays 0 when the key is absent. When it is present, the raw JSON value is fetched first, so
  // that both the number and the string form reach the lenient reader; text such as "12.50" fails
  // the whole plan.
  std::int64_t balance = 0;
  if (f.has("credit_balance_cents")) {
    SAYO_TRY(raw, f.required<Json>("credit_balance_cents"));
    SAYO_TRY(parsed, deserialize_flexible_i64(raw));
    balance = parsed;
  }
  SAYO_TRY(payg, f.or_default<bool>("payg_grace_active", false));
  out.tier = std::move(tier);
  out.on_pro = on_pro;
  out.pro_renews_at = std::move(renews);
  out.pro_on_grace_period = grace;
  out.pro_ends_at = std::move(ends);
  out.credit_balance_cents = balance;
  out.payg_grace_active = payg;
  return out;
}

std::expected<Usage, std::string> read_record(const Json& v, std::type_identity<Usage>) {
  SAYO_TRY(f, Fields::of(v, "struct Usage"));
  Usage out;
  SAYO_TRY(used, f.required<std::uint32_t>("free_seconds_used_this_month"));
  SAYO_TRY(allowance, f.required<std::uint32_t>("free_seconds_allowance"));
  // Read as signed, unlike the used and allowed seconds, so a remainder below zero can be held.
  SAYO_TRY(remaining, f.required<std::int32_t>("remaining_free_seconds"));
  SAYO_TRY(member_limit, f.optional<std::uint32_t>("member_monthly_limit_seconds"));
  SAYO_TRY(member_used, f.or_default<std::uint32_t>("member_seconds_used_this_month", 0));
  SAYO_TRY(member_remaining, f.optional<std::int32_t>("member_remaining_seconds"));
  out.free_seconds_used_this_month = used;
  out.free_seconds_allowance = allowance;
  out.remaining_free_seconds = remaining;
  out.member_monthly_limit_seconds = member_limit;
  out.member_seconds_used_this_month = member_used;
  out.member_remaining_seconds = member_remaining;
  return out;
}

std::expected<Account, std::string> read_record(const Json& v, std::type_identity<Account>) {
  SAYO_TRY(f, Fields::of(v, "struct Account"));
  // The user, plan and usage must be present; the team and membership may be missing or null.
  SAYO_TRY(user, nested<UserSummary>(f, "user"));
  SAYO_TRY(team, nested_optional<Team>(f, "team"));
  SAYO_TRY(membership, nested_optional<Membership>(f, "membership"));
  SAYO_TRY(plan, nested<Plan>(f, "plan"));
  SAYO_TRY(usage, nested<Usage>(f, "usage"));
  return Account{std::move(user), std::move(team), std::move(membership), std::move(plan), usage};
}

std::expected<AuthSuccess, std::string> read_record(const Json& v, std::type_identity<AuthSuccess>) {
  SAYO_TRY(f, Fields::of(v, "struct AuthSuccess"));
  SAYO_TRY(token, f.required<std::string>("token"));
  SAYO_TRY(token_id, f.optional<std::uint64_t>("token_id"));
  SAYO_TRY(user, nested<UserSummary>(f, "user"));
  // A reply without a plan gets Plan's own member defaults, not those in Plan's reader, which
  // apply to a plan object with missing fields. A changed default therefore has to be changed in
  // both places.
  SAYO_TRY(plan, nested_or_default<Plan>(f, "plan"));
  return AuthSuccess{std::move(token), token_id, std::move(user), std::move(plan)};
}

std::expected<TwoFactorChallenge, std::string> read_record(const Json& v,
                                                           std::type_identity<TwoFactorChallenge>) {
  SAYO_TRY(f, Fields::of(v, "struct TwoFactorChallenge"));
  SAYO_TRY(challenge, f.required<std::string>("challenge"));
  // A missing list reads as empty, so callers must be ready for a challenge that names no method.
  SAYO_TRY(methods, f.or_default<std::vector<std::string>>("methods", {}));
  return TwoFactorChallenge{std::move(challenge), std::move(methods)};
}

std::expected<OAuthStartResponse, std::string> read_record(const Json& v,
                                                           std::type_identity<OAuthStartResponse>) {
  SAYO_TRY(f, Fields::of(v, "struct OAuthStartResponse"));
  SAYO_TRY(url, f.required<std::string>("authorization_url"));
  SAYO_TRY(flow, f.required<std::string>("flow_id"));
  SAYO_TRY(expires, f.required<std::uint32_t>("expires_in"));
  return OAuthStartResponse{std::move(url), std::move(flow), expires};
}

std::expected<TranscribeResponse, std::string> read_record(const Json& v,
                                                           std::type_identity<TranscribeResponse>) {
  SAYO_TRY(f, Fields::of(v, "struct TranscribeResponse"));
  TranscribeResponse out;
  SAYO_TRY(transcript, f.required<std::string>("transcript"));
  SAYO_TRY(duration, f.required<std::uint32_t>("duration_seconds"));
  SAYO_TRY(session, f.required<std::string>("session_id"));
  SAYO_TRY(index, f.required<std::uint32_t>("chunk_index"));
  SAYO_TRY(total, f.required<std::uint32_t>("chunk_total"));
  SAYO_TRY(tier, f.required<std::string>("tier"));
  SAYO_TRY(grace, f.required<bool>("used_grace"));
  // This balance is read directly as an integer and does not go through deserialize_flexible_i64,
  // unlike the one in Plan.
  SAYO_TRY(balance, f.required<std::int64_t>("balance_cents"));
  SAYO_TRY(remaining, f.required<std::int32_t>("remaining_free_seconds"));
  out.transcript = std::move(transcript);
  out.duration_seconds = duration;
  out.session_id = std::move(session);
  out.chunk_index = index;
  out.chunk_total = total;
  out.tier = std::move(tier);
  out.used_grace = grace;
  out.balance_cents = balance;
  out.remaining_free_seconds = remaining;
  return out;
}


OrderedJson to_json(const Account& a) {
  OrderedJson o = OrderedJson::object();
  o["user"] = to_json(a.user);
  // Null stands for an absent record, which nested_optional reads back as empty. The explicit
  // OrderedJson gives both branches of the conditional the same type.
  o["team"] = a.team ? to_json(*a.team) : OrderedJson(nullptr);
  o["membership"] = a.membership ? to_json(*a.membership) : OrderedJson(nullptr);
  o["plan"] = to_json(a.plan);
  o["usage"] = to_json(a.usage);
  return o;
}

// Uses the same three keys as the reader, so the written text can be read back as the same record.
OrderedJson to_json(const OAuthStartResponse& r) {
  OrderedJson o = OrderedJson::object();
  o["authorization_url"] = r.authorization_url;
  o["flow_id"] = r.flow_id;
  o["expires_in"] = r.expires_in;
  return o;
}

std::string write_account(const Account& account) { return json::dump_compact(to_json(account)); }
std::string write_oauth_start(const OAuthStartResponse& response) {
  return json::dump_compact(to_json(response));
}

}  // namespace sayo::api
