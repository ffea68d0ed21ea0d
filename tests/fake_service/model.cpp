// The fake service's default answers: a tiny in-memory dictation service.
#include "fake_service/model.hpp"

#include <algorithm>
#include <map>
#include <mutex>

namespace sayo::fake {
namespace {

using json::Json;

// The message goes out as `message`; a given field adds `errors`, an object mapping that field to
// a one-element array. A failed login thus carries `"errors": {"email": ["These credentials
// ..."]}`, while a plain 401 or 404 has no `errors` key.
Reply error_reply(int status, const std::string& message, std::optional<std::pair<std::string, std::string>> field = {}) {
  Json body = {{"message", message}};
  if (field) body["errors"] = {{field->first, Json::array({field->second})}};
  return Reply::json(status, body);
}

// Decodes in one pass: "a%2Fb" gives "a/b", since 2 * 16 + 15 is 47, the slash. A '%' without two
// hex digits after it is kept as it stands, and '+' is not turned into a space.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
      };
      int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        // Skips the two digits; the loop's own increment then passes the '%'.
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

}  // namespace

ServiceModel::Impl::Impl() {
  FakeUser ada;
  ada.email = std::string(kDefaultEmail);
  ada.password = std::string(kDefaultPassword);
  ada.name = "Ada Lovelace";
  // Needs no lock, as no other thread can reach the object during construction. The default user
  // gets id 1.
  add_user_locked(std::move(ada));
}

// Stores the user under its e-mail, replacing one already there; tokens refer to users by e-mail,
// so existing ones then lead to the new entry. An explicit id of 7 moves next_user_id to 8 unless
// it is already higher.
std::uint64_t ServiceModel::Impl::add_user_locked(FakeUser user) {
  if (user.id == 0) user.id = next_user_id++;
  else next_user_id = std::max(next_user_id, user.id + 1);
  const auto id = user.id;
  users[user.email] = std::move(user);
  return id;
}

// Leaves out the password and the two-factor code, so neither reaches a client.
Json ServiceModel::Impl::user_json(const FakeUser& u) {
  return {{"id", u.id}, {"name", u.name}, {"email", u.email}, {"store_transcripts", false}};
}

Json ServiceModel::Impl::plan_json() {
  return {{"tier", "free"},          {"on_pro", false},           {"pro_renews_at", nullptr},
          {"pro_on_grace_period", false}, {"pro_ends_at", nullptr}, {"credit_balance_cents", 0},
          {"payg_grace_active", false}};
}

// An account set for the user is returned whole, without the counted usage. Otherwise the
// remainder is the allowance less the seconds used: 30 used leaves 1770. The subtraction is signed
// and has no floor at zero.
Json ServiceModel::Impl::account_json(const FakeUser& u) const {
  if (!u.account.is_null()) return u.account;
  const std::int64_t allowance = 1800;
  auto used_it = seconds_used.find(u.email);
  const std::int64_t used = used_it == seconds_used.end() ? 0 : used_it->second;
  return {{"user", user_json(u)},
          {"team", u.team},
          {"membership", u.membership},
          {"plan", plan_json()},
          {"usage",
           {{"free_seconds_used_this_month", used},
            {"free_seconds_allowance", allowance},
            {"remaining_free_seconds", allowance - used},
            {"member_monthly_limit_seconds", nullptr},
            {"member_seconds_used_this_month", 0},
            {"member_remaining_seconds", nullptr}}}};
}

// Shared end of every successful sign-in. Each call adds a token and leaves the user's earlier
// ones valid.
Reply ServiceModel::Impl::auth_success(const FakeUser& u) {
  std::string token = "sayo_test_token_" + std::to_string(next_token++);
  tokens[token] = u.email;
  last_token = token;
  // The counter has already moved on, so subtracting one gives the number inside this token:
  // "sayo_test_token_1" goes with token_id 1.
  return Reply::json(200, Json{{"token", token}, {"token_id", next_token - 1}, {"user", user_json(u)},
                               {"plan", plan_json()}});
}

// Resolves header to token to e-mail to user and returns null when a step fails, including a token
// whose e-mail has no user. The pointer leads into `users`, so it is good only while the caller
// holds the mutex.
const FakeUser* ServiceModel::Impl::bearer_user(const RecordedRequest& r) const {
  auto auth = r.header("Authorization");
  if (!auth || !auth->starts_with("Bearer ")) return nullptr;
  // 7 is the length of "Bearer ", whose case and single space must match exactly.
  auto it = tokens.find(auth->substr(7));
  if (it == tokens.end()) return nullptr;
  auto user = users.find(it->second);
  return user == users.end() ? nullptr : &user->second;
}

// Holds the mutex for the whole answer, so a request sees and changes the state as one step. The
// mutex is not recursive: code in here must call Impl's helpers, not ServiceModel's public
// methods, which lock it again.
std::optional<Reply> ServiceModel::Impl::answer(const RecordedRequest& r, const std::string& base_url) {
  std::lock_guard lock(mutex);
  const std::string& m = r.method;
  const std::string& p = r.path;
  const Json body = r.json();
  // A body that is not an object, a missing key and a value of another type all read as an empty
  // string, so the checks below treat them alike.
  auto str = [&](const char* key) -> std::string {
    return body.is_object() && body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : "";
  };
  const Reply unauthenticated = error_reply(401, "Unauthenticated.");

  if (m == "POST" && p == "/api/auth/desktop/login") {
    auto it = users.find(str("email"));
    if (it == users.end() || it->second.password != str("password"))
      return error_reply(422, "These credentials do not match our records.",
                         std::pair{std::string("email"), std::string("These credentials do not match our records.")});
    // No token is issued yet. The challenge remembers which e-mail passed the password step, and
    // the two-factor endpoint picks it up from there.
    if (it->second.totp) {
      std::string challenge = "chal_" + std::to_string(next_challenge++);
      challenges[challenge] = it->second.email;
      return Reply::json(200, Json{{"two_factor_required", true}, {"challenge", challenge},
                                   {"methods", Json::array({"totp", "recovery_code"})}});
    }
    return auth_success(it->second);
  }
  if (m == "POST" && p == "/api/auth/desktop/login/two-factor") {
    auto c = challenges.find(str("challenge"));
    if (c == challenges.end()) return error_reply(422, "The challenge has expired.",
                                                  std::pair{std::string("challenge"), std::string("The challenge has expired.")});
    const FakeUser& u = users.at(c->second);
    // A wrong code leaves the challenge in place, so the client can try again with the same one.
    if (!u.totp || *u.totp != str("code"))
      return error_reply(422, "The provided two factor authentication code was invalid.",
                         std::pair{std::string("code"), std::string("The provided two factor authentication code was invalid.")});
    // Erased on success, so a challenge signs in once. `u` refers into `users`, not `challenges`,
    // and stays valid.
    challenges.erase(c);
    return auth_success(u);
  }
  if (m == "POST" && p == "/api/auth/desktop/register") {
    const std::string email = str("email");
    // A missing or empty e-mail gets the same answer as a taken one.
    if (email.empty() || users.contains(email))
      return error_reply(422, "The email has already been taken.",
                         std::pair{std::string("email"), std::string("The email has already been taken.")});
    if (str("password").size() < 8)
      return error_reply(422, "The password must be at least 8 characters.",
                         std::pair{std::string("password"), std::string("The password must be at least 8 characters.")});
    FakeUser u;
    u.email = email;
    u.password = str("password");
    u.name = str("name");
    add_user_locked(u);
    // Looks the user up again because add_user_locked assigned the id to its own copy; the local
    // `u` still has id 0.
    return auth_success(users.at(email));
  }
  if (m == "POST" && p == "/api/auth/desktop/oauth/start") {
    // The flow id is not stored: the exchange below goes by code alone. `expires_in` is only
    // reported, with no timer behind it.
    std::string flow = "flow_" + std::to_string(next_flow++);
    return Reply::json(200, Json{{"authorization_url", base_url + "/oauth/authorize?flow_id=" + flow + "&provider=" + str("provider")},
                                 {"flow_id", flow},
                                 {"expires_in", 600}});
  }
  if (m == "GET" && p == "/oauth/authorize") {
    // Stands in for the browser sign-in: signs the default user in and returns to the app.
    std::string code = "oauth_code_" + std::to_string(next_code++);
    oauth_codes[code] = std::string(kDefaultEmail);
    Reply reply = Reply::empty(302);
    reply.with_header("Location", "sayo://auth/callback?code=" + code);
    return reply;
  }
  if (m == "POST" && p == "/api/auth/desktop/oauth/exchange") {
    auto c = oauth_codes.find(str("code"));
    // An unknown or already used code gets 401 here, unlike the 422 of a bad two-factor challenge.
    if (c == oauth_codes.end()) return unauthenticated;
    const FakeUser& u = users.at(c->second);
    oauth_codes.erase(c);
    return auth_success(u);
  }
  if (m == "GET" && p == "/version.json") return Reply::json(200, manifest.is_null() ? default_manifest(base_url) : manifest);

  // Everything below needs a valid bearer token.
  const bool api = p.starts_with("/api/");
  if (!api) return std::nullopt;
  // Looked up once but checked inside each branch, so an unknown /api/ path ends in nullopt rather
  // than 401, with or without a token.
  const FakeUser* user = bearer_user(r);

  if (m == "GET" && p == "/api/me") return user ? Reply::json(200, account_json(*user)) : unauthenticated;
  if (m == "POST" && p == "/api/auth/desktop/logout") {
    if (!user) return unauthenticated;
    auto auth = r.header("Authorization");
    // The header is present, since bearer_user has just found a user through it. Only this token
    // goes; the user's others keep working.
    tokens.erase(auth->substr(7));
    return Reply::json(200, Json{{"ok", true}});
  }
  if (m == "POST" && p == "/api/transcribe") {
    if (!user) return unauthenticated;
    const RecordedPart* audio = r.part("audio");
    if (!audio) return error_reply(422, "The audio field is required.",
                                   std::pair{std::string("audio"), std::string("The audio field is required.")});
    // 32 kbit/s MP3: 4000 bytes a second.
    const std::int64_t seconds = std::max<std::int64_t>(1, static_cast<std::int64_t>(audio->data.size() / 4000));
    // Counted before account_json runs, so the reply's remainder includes this upload. 10,000
    // bytes count as 2 seconds, leaving a fresh user 1798; anything under 4000 bytes counts as 1.
    seconds_used[user->email] += seconds;
    // A missing header and one std::stoul rejects, by text or by range, both give 0.
    auto header_u32 = [&](const char* name) {
      auto v = r.header(name);
      try {
        return v ? std::stoul(*v) : 0UL;
      } catch (...) {
        return 0UL;
      }
    };
    // For a user with a set account, the remainder comes from that account, which must therefore
    // contain usage.remaining_free_seconds.
    const Json account = account_json(*user);
    return Reply::json(200, Json{{"transcript", transcript},
                                 {"duration_seconds", seconds},
                                 {"session_id", r.header("X-Session-Id").value_or("")},
                                 {"chunk_index", header_u32("X-Chunk-Index")},
                                 {"chunk_total", header_u32("X-Chunk-Total")},
                                 {"tier", "free"},
                                 {"used_grace", false},
                                 {"balance_cents", 0},
                                 {"remaining_free_seconds", account["usage"]["remaining_free_seconds"]}});
  }
  if (p == "/api/terms" || p.starts_with("/api/terms/")) {
    if (!user) return unauthenticated;
    // The quotes are part of the tag. Every change to the list raises terms_version, so "terms-v1"
    // stops matching after the first edit.
    const std::string etag = "\"terms-v" + std::to_string(terms_version) + "\"";
    if (m == "GET" && p == "/api/terms") {
      // Compares the whole header value; a missing header is unequal and gets the full list.
      if (r.header("If-None-Match") == etag) return Reply::empty(304).with_header("ETag", etag);
      Json reply = {{"data", terms}, {"meta", {{"limit", terms_limit}}}};
      return Reply::json(200, reply).with_header("ETag", etag);
    }
    if (m == "POST" && p == "/api/terms") {
      if (str("written_form").empty())
        return error_reply(422, "The written form field is required.",
                           std::pair{std::string("written_form"), std::string("The written form field is required.")});
      // The check above also proves the body is an object, which `body.value` requires. `enabled`
      // and `source` are fixed here, whatever the client sent.
      Json term = {{"id", "term_" + std::to_string(next_term++)},
                   {"written_form", str("written_form")},
                   {"spoken_forms", body.value("spoken_forms", Json::array())},
                   {"enabled", true},
                   {"source", "user"}};
      terms.push_back(term);
      ++terms_version;
      return Reply::json(201, term);
    }
    // The recorded path is still percent-encoded, while stored ids are plain text.
    const std::string id = percent_decode(p.substr(std::string_view("/api/terms/").size()));
    auto it = std::find_if(terms.begin(), terms.end(), [&](const Json& t) { return t.value("id", "") == id; });
    if (it == terms.end()) return error_reply(404, "Not Found");
    if (m == "PATCH") {
      // Only these three keys can change, so `id` and `source` stay. A null counts as absent. `it`
      // points into `terms`, so the assignment edits the stored list.
      for (const char* key : {"written_form", "spoken_forms", "enabled"})
        if (body.is_object() && body.contains(key) && !body[key].is_null()) (*it)[key] = body[key];
      ++terms_version;
      return Reply::json(200, *it);
    }
    if (m == "DELETE") {
      terms.erase(it);
      ++terms_version;
      return Reply::json(200, Json{{"deleted", true}});
    }
  }
  return std::nullopt;
}

Json ServiceModel::Impl::default_manifest(const std::string& base_url) {
  Json entry = {{"version", "1.2.0"}, {"released_at", nullptr}, {"download_url", base_url + "/download/linux"}};
  return {{"platforms", {{"linux", entry}}}};
}

// ---- ServiceModel -----------------------------------------------------------------------

ServiceModel::ServiceModel() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete: unique_ptr needs the full type to delete it, and the
// public header only declares it.
ServiceModel::~ServiceModel() = default;

std::uint64_t ServiceModel::add_user(FakeUser user) {
  std::lock_guard lock(impl_->mutex);
  return impl_->add_user_locked(std::move(user));
}

// An unknown e-mail is ignored. A null account brings back the built /api/me body.
void ServiceModel::set_account(std::string_view email, json::Json account) {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->users.find(std::string(email));
  if (it != impl_->users.end()) it->second.account = std::move(account);
}

// Shares its counter with auth_success, so the two never produce the same token. The e-mail is not
// checked; requests with the token count as unauthenticated until such a user exists.
std::string ServiceModel::issue_token(std::string_view email) {
  std::lock_guard lock(impl_->mutex);
  std::string token = "sayo_test_token_" + std::to_string(impl_->next_token++);
  impl_->tokens[token] = std::string(email);
  impl_->last_token = token;
  return token;
}

void ServiceModel::add_token(std::string_view email, std::string token) {
  std::lock_guard lock(impl_->mutex);
  // The token is copied as the key here, before the next line moves it away.
  impl_->tokens[token] = std::string(email);
  impl_->last_token = std::move(token);
}

std::optional<std::string> ServiceModel::last_token() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->last_token;
}

// Keeps last_token, which then names a token that no longer works, and the counter, so later
// tokens get new numbers.
void ServiceModel::revoke_all_tokens() {
  std::lock_guard lock(impl_->mutex);
  impl_->tokens.clear();
}

std::optional<std::string> ServiceModel::user_for_token(std::string_view token) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->tokens.find(std::string(token));
  if (it == impl_->tokens.end()) return std::nullopt;
  return it->second;
}

// The e-mail must belong to a user by the time the code is exchanged, because the exchange reads
// it with `users.at`, which throws for an unknown key.
std::string ServiceModel::issue_oauth_code(std::string_view email) {
  std::lock_guard lock(impl_->mutex);
  std::string code = "oauth_code_" + std::to_string(impl_->next_code++);
  impl_->oauth_codes[code] = std::string(email);
  return code;
}

void ServiceModel::set_transcript(std::string text) {
  std::lock_guard lock(impl_->mutex);
  impl_->transcript = std::move(text);
}

// A null manifest brings back the default one.
void ServiceModel::set_manifest(json::Json manifest) {
  std::lock_guard lock(impl_->mutex);
  impl_->manifest = std::move(manifest);
}

// Expects an array of objects, as the lookup by id reads each element's `id`. The version rises
// even for an identical list, so tags held by clients stop matching. The limit is reported to
// clients, not enforced on POST.
void ServiceModel::set_terms(json::Json terms, std::optional<std::uint64_t> limit) {
  std::lock_guard lock(impl_->mutex);
  impl_->terms = std::move(terms);
  impl_->terms_limit = limit.value_or(500);
  ++impl_->terms_version;
}

json::Json ServiceModel::terms() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->terms;
}

}  // namespace sayo::fake
