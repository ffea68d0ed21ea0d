// Replies of the dictation service as the client reads them: the status mapping with its error
// bodies (message, reason, validation errors) and the account and sign-in records.
// The first byte picks the status and the record, the rest is the body.
//   - every error text is valid UTF-8 (it reaches the page and the log);
//   - a sign-in reply's token never shows in an error text, whatever else is wrong;
//   - an account or OAuth start read from a reply is written and read back the same.
#include "api/error.hpp"
#include "api/records.hpp"
#include "fuzz.hpp"

namespace {

using namespace sayo;
using namespace sayo::api;

constexpr long kStatuses[] = {200, 200, 200, 200, 201, 204, 401, 402, 402, 413, 422, 422, 500, 503, 599, 404, 302, 100};

// Tokens in the seeds begin with this, which no fixed error text holds.
constexpr std::string_view kTokenMark = "tok-";

// Walks with a stack of its own: replies may nest deeper than the call stack could follow.
bool any_key_holds(const json::Json& root, std::string_view text) {
  std::vector<const json::Json*> pending{&root};
  while (!pending.empty()) {
    const json::Json& value = *pending.back();
    pending.pop_back();
    if (value.is_object()) {
      for (const auto& [key, member] : value.items()) {
        if (key.find(text) != std::string::npos) return true;
        pending.push_back(&member);
      }
    } else if (value.is_array()) {
      for (const auto& item : value) pending.push_back(&item);
    }
  }
  return false;
}

// The body's "token" member when it is a marked string; none when a key holds the mark too
// (keys may be named in error texts).
std::optional<std::string> token_of(std::string_view body) {
  const auto value = json::Json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;
  auto it = value.find("token");
  if (it == value.end() || !it->is_string()) return std::nullopt;
  const std::string& token = it->get_ref<const std::string&>();
  if (!token.starts_with(kTokenMark) || any_key_holds(value, kTokenMark)) return std::nullopt;
  return token;
}

void check_error(const ApiError& error) {
  fuzz::check_utf8(error.display(), "display text is UTF-8");
  fuzz::check_utf8(error.debug(), "debug text is UTF-8");
  for (const auto& e : error.errors()) {
    fuzz::check_utf8(e.field, "validation field is UTF-8");
    fuzz::check_utf8(e.message, "validation message is UTF-8");
  }
}

template <typename T>
std::expected<T, ApiError> read(const HttpResponse& response, std::optional<BodyPrivacy> privacy = std::nullopt) {
  auto result = privacy ? handle_response<T>(response, *privacy) : handle_response<T>(response);
  if (!result) check_error(result.error());
  return result;
}

void check_secret(const HttpResponse& response, const std::string& error_text) {
  if (auto token = token_of(json::lossy_utf8(response.body))) {
    fuzz::check(error_text.find(*token) == std::string::npos, "a sign-in reply's token stays out of error texts",
                error_text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned pick = data[0];
  HttpResponse response;
  response.status = kStatuses[(pick & 0x1F) % std::size(kStatuses)];
  response.body = std::string(fuzz::text_of(data + 1, size - 1));
  if (pick & 0x20) response.body_error = "connection cut short";

  switch ((pick >> 6) & 3) {
    case 0: {
      auto account = read<Account>(response);
      if (account) {
        const std::string written = write_account(*account);
        auto back = decode_body<Account>(written);
        fuzz::check(back.has_value(), "a written account reads back", written);
        fuzz::check(*back == *account, "a written account reads back the same", written);
      }
      auto start = read<OAuthStartResponse>(response);
      if (start) {
        auto back = decode_body<OAuthStartResponse>(write_oauth_start(*start));
        fuzz::check(back && *back == *start, "a written OAuth start reads back the same", write_oauth_start(*start));
      }
      break;
    }
    case 1: {
      auto auth = read<AuthSuccess>(response);
      if (!auth) check_secret(response, auth.error().display());
      // The login flow reads its reply as a plain value first, marked secret, then as the
      // two-factor challenge or the sign-in it holds.
      auto value = read<json::Json>(response, BodyPrivacy::secret);
      if (!value) {
        check_secret(response, value.error().display());
      } else if (value->is_object() && value->contains("challenge")) {
        (void)from_json<TwoFactorChallenge>(*value);
      } else if (auto login = from_json<AuthSuccess>(*value); !login) {
        check_secret(response, detail::scrub_reader_error(login.error()));
      }
      break;
    }
    case 2:
      (void)read<TwoFactorChallenge>(response);
      (void)read<json::Json>(response);
      break;
    default:
      (void)read<TranscribeResponse>(response);
      (void)read<Membership>(response);
      break;
  }
  return 0;
}
