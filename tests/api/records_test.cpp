// Strict readers and fixed-order writers of the account and reply records.
#include <gtest/gtest.h>

#include "api/records.hpp"

namespace sayo::api {
namespace {

using json::Json;

// Covers several reading rules at once: an unknown member, a null team, an absent membership and a
// credit balance given as a string.
const char* const kAccount = R"({
  "user": {"id": 7, "name": "Ada", "email": "ada@example.com", "extra": [1, 2]},
  "team": null,
  "plan": {"tier": "pro", "on_pro": true, "pro_renews_at": "2026-01-01", "credit_balance_cents": "250"},
  "usage": {"free_seconds_used_this_month": 10, "free_seconds_allowance": 1800, "remaining_free_seconds": -30}
})";

// Names the record type at the call and lets the tests pass plain text; a failure comes back as
// the error string.
template <typename T>
std::expected<T, std::string> read(std::string_view text) {
  return decode_body<T>(text);
}

// The account body with one member of `section` replaced (or removed when value is empty).
std::string account_with(const std::string& section, const std::string& key, const std::string& value) {
  // Parses the sample anew on each call, so one case cannot affect another. The value is JSON
  // text: -30 becomes a number, while 7 inside escaped quotes becomes a string.
  Json a = Json::parse(kAccount);
  if (value.empty()) a[section].erase(key);
  else a[section][key] = Json::parse(value);
  return a.dump();
}

TEST(AccountReader, ReadsDefaultsOptionalsAndSkipsUnknownMembers) {
  auto account = read<Account>(kAccount);
  ASSERT_TRUE(account) << account.error();
  EXPECT_EQ(account->user.id, 7u);
  // The sample has no such member, and its absence reads as false. A null in the same place is
  // refused in the next test.
  EXPECT_FALSE(account->user.store_transcripts);
  // A null team and an absent membership both end as an empty optional.
  EXPECT_FALSE(account->team);
  EXPECT_FALSE(account->membership);
  EXPECT_EQ(account->plan.tier, "pro");
  EXPECT_EQ(account->plan.pro_renews_at, "2026-01-01");
  // The sample holds the string "250"; this member goes through the lenient integer reader.
  EXPECT_EQ(account->plan.credit_balance_cents, 250);
  EXPECT_EQ(account->usage.remaining_free_seconds, -30);
  // Two absent members differ here: the seconds used fall back to 0, while the remaining seconds
  // stay empty, so "no limit given" is not confused with "nothing left".
  EXPECT_EQ(account->usage.member_seconds_used_this_month, 0u);
  EXPECT_FALSE(account->usage.member_remaining_seconds);
}

TEST(AccountReader, RefusesWhatTheRulesRefuse) {
  // A missing plan and a null plan are both refused, but with different messages, so each has its
  // own body.
  Json no_plan = Json::parse(kAccount);
  no_plan.erase("plan");
  Json null_plan = Json::parse(kAccount);
  null_plan["plan"] = nullptr;
  Json team_without_owner = Json::parse(kAccount);
  // The team may be null, but one that is present must be complete.
  team_without_owner["team"] = {{"id", 1}, {"name", "T"}};
  // Pairs a body with a fragment its error must contain. The large values sit one past their
  // type's range: 4294967296 is 2^32 for u32 and 2147483648 is 2^31 for i32.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {no_plan.dump(), "missing field `plan`"},
      {null_plan.dump(), "invalid type: null"},
      {team_without_owner.dump(), "missing field `owner_id`"},
      {account_with("usage", "free_seconds_allowance", "-30"), "u32"},
      {account_with("usage", "free_seconds_used_this_month", "4294967296"), "u32"},
      {account_with("usage", "remaining_free_seconds", "2147483648"), "i32"},
      {account_with("usage", "remaining_free_seconds", "1.5"), "floating point"},
      {account_with("user", "id", "\"7\""), "u64"},
      {account_with("user", "store_transcripts", "null"), "invalid type: null"},
      {account_with("user", "email", ""), "missing field `email`"},
      {R"({"user":{"id":1,"name":"a","email":"b","name":"c"},"plan":{},"usage":{}})", "duplicate field `name`"},
      {std::string(kAccount) + " trailing", ""},
  };
  for (const auto& [body, fragment] : cases) {
    auto result = read<Account>(body);
    ASSERT_FALSE(result) << body;
    // An empty fragment is found at position 0 of any text, so the trailing-text case checks the
    // refusal and not its wording.
    EXPECT_NE(result.error().find(fragment), std::string::npos) << result.error();
  }
}

// With the permissions absent, transcribing is allowed and the two managing rights are denied, so
// the defaults are not uniformly false.
TEST(MembershipReader, PermissionDefaults) {
  auto m = from_json<Membership>(Json::parse(R"({"role":"member","status":"active"})"));
  ASSERT_TRUE(m) << m.error();
  EXPECT_TRUE(m->can_transcribe);
  EXPECT_FALSE(m->can_manage_team);
  EXPECT_FALSE(m->can_manage_billing);
  EXPECT_FALSE(m->monthly_usage_limit_seconds);
}

TEST(FlexibleI64, AcceptedAndRefusedForms) {
  // The expected side holds a value or the exact error text, so one comparison covers both
  // outcomes.
  struct Case {
    const char* json;
    std::expected<std::int64_t, std::string> expected;
  };
  // Null counts as 0, and strings may carry a sign or leading zeros but no blanks. Overflow
  // depends on the form: 9223372036854775808, one past INT64_MAX, is "too large" when quoted and
  // "out of i64 range" as a bare number. Even 1.0 is refused, since it is written as a fraction.
  // Refused values are quoted back as JSON, with inner quotes escaped.
  const std::vector<Case> cases = {
      {"null", 0},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775807", INT64_MAX},
      {"\"+250\"", 250},
      {"\"-3\"", -3},
      {"\"007\"", 7},
      {"\" 5\"", std::unexpected(R"(string " 5" not an i64: invalid digit found in string)")},
      {"\"\"", std::unexpected(R"(string "" not an i64: cannot parse integer from empty string)")},
      {"\"+\"", std::unexpected(R"(string "+" not an i64: invalid digit found in string)")},
      {"\"1.5\"", std::unexpected(R"(string "1.5" not an i64: invalid digit found in string)")},
      {"\"9223372036854775808\"",
       std::unexpected(R"(string "9223372036854775808" not an i64: number too large to fit in target type)")},
      {"\"-9223372036854775809\"",
       std::unexpected(R"(string "-9223372036854775809" not an i64: number too small to fit in target type)")},
      {"\"a\\\"b\"", std::unexpected(R"(string "a\"b" not an i64: invalid digit found in string)")},
      {"1.0", std::unexpected("number out of i64 range: 1.0")},
      {"9223372036854775808", std::unexpected("number out of i64 range: 9223372036854775808")},
      {"true", std::unexpected("expected number/string for i64, got true")},
      {"[1]", std::unexpected("expected number/string for i64, got [1]")},
      {"{\"a\":1}", std::unexpected("expected number/string for i64, got {\"a\":1}")},
  };
  for (const auto& c : cases) EXPECT_EQ(deserialize_flexible_i64(Json::parse(c.json)), c.expected) << c.json;

  // Inside a record the error fails the whole reply.
  EXPECT_FALSE(read<Account>(account_with("plan", "credit_balance_cents", "true")));
}

TEST(SignInRecords, DefaultsAndRequiredMembers) {
  auto auth = read<AuthSuccess>(R"({"token":"t","user":{"id":1,"name":"n","email":"e"}})");
  ASSERT_TRUE(auth) << auth.error();
  // An absent plan equals a default-built one, whose tier is "free".
  EXPECT_EQ(auth->plan, Plan{});
  EXPECT_EQ(auth->plan.tier, "free");
  EXPECT_FALSE(auth->token_id);
  // A null plan is not treated as an absent one and fails the whole reply.
  EXPECT_FALSE(read<AuthSuccess>(R"({"token":"t","user":{"id":1,"name":"n","email":"e"},"plan":null})"));

  auto challenge = read<TwoFactorChallenge>(R"({"challenge":"c"})");
  ASSERT_TRUE(challenge);
  EXPECT_TRUE(challenge->methods.empty());
  // The methods may be left out and read as an empty list, but a reply without its challenge is
  // useless for the next step and is refused.
  EXPECT_FALSE(read<TwoFactorChallenge>(R"({"methods":["totp"]})"));

  // A negative lifetime does not fit the member and fails the reply.
  EXPECT_FALSE(read<OAuthStartResponse>(R"({"authorization_url":"u","flow_id":"f","expires_in":-1})"));
  // The balance is the string "5", a form the account's credit balance accepts.
  EXPECT_FALSE(read<TranscribeResponse>(
      R"({"transcript":"t","duration_seconds":1,"session_id":"s","chunk_index":0,"chunk_total":1,"tier":"free",)"
      R"("used_grace":false,"balance_cents":"5","remaining_free_seconds":0})"));  // strict, not lenient
}

TEST(AccountWriter, FixedOrderWithNullsAndNoMemberLeftOut) {
  Account a;
  a.user = {7, "Ada", "ada@example.com", true};
  a.plan.credit_balance_cents = -5;
  // The values follow the order of the members: 1 second used, 2 allowed, -3 remaining, no member
  // limit, 4 member seconds used and no member remainder.
  a.usage = {1, 2, -3, std::nullopt, 4, std::nullopt};
  // Comparing the whole text fixes the order of members as well as their values. Empty optionals
  // must appear as null, so a missing key would fail too.
  EXPECT_EQ(write_account(a),
            R"({"user":{"id":7,"name":"Ada","email":"ada@example.com","store_transcripts":true},"team":null,)"
            R"("membership":null,"plan":{"tier":"free","on_pro":false,"pro_renews_at":null,)"
            R"("pro_on_grace_period":false,"pro_ends_at":null,"credit_balance_cents":-5,"payg_grace_active":false},)"
            R"("usage":{"free_seconds_used_this_month":1,"free_seconds_allowance":2,"remaining_free_seconds":-3,)"
            R"("member_monthly_limit_seconds":null,"member_seconds_used_this_month":4,"member_remaining_seconds":null}})");

  a.team = Team{1, "T", 7};
  a.membership = Membership{"owner", "active", 600, true, false, true};
  // With both optionals filled, the nested objects replace the nulls seen above, and the same text
  // serves the round trip below.
  const std::string text = write_account(a);
  EXPECT_NE(text.find(R"("team":{"id":1,"name":"T","owner_id":7})"), std::string::npos);
  EXPECT_NE(text.find(R"("membership":{"role":"owner","status":"active","monthly_usage_limit_seconds":600,)"
                      R"("can_manage_team":true,"can_manage_billing":false,"can_transcribe":true})"),
            std::string::npos);
  // What is written reads back to the same record.
  EXPECT_EQ(read<Account>(text), a);

  // Slashes and the query characters in the URL must come out unescaped.
  EXPECT_EQ(write_oauth_start({"https://x/a?b=1", "f1", 600}),
            R"({"authorization_url":"https://x/a?b=1","flow_id":"f1","expires_in":600})");
}

}  // namespace
}  // namespace sayo::api
