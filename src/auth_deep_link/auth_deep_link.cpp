/*
 * Takes the URLs of an open request, parses them all and then passes each through checks of
 * scheme, host and path before reading its query. An error is emitted to the UI; a code goes on
 * only while a BrowserSignIn is pending, first into PendingOAuthCode and then out as an event.
 * Those two classes are the state shared between threads, and each guards its own with a mutex.
 * wire() connects this path to the facility and fetches a new LinkContext for each request.
 */
#include "auth_deep_link/auth_deep_link.hpp"

#include <cstdio>
#include <utility>

#include "auth_deep_link/url.hpp"
#include "log/log.hpp"

namespace sayo::auth_deep_link {
namespace {

// Compares without regard to ASCII case and independently of the locale: "AUTH" matches, "auth2"
// fails on its length.
bool is_auth_host(std::string_view host) {
  constexpr std::string_view kAuth = "auth";
  if (host.size() != kAuth.size()) return false;
  for (std::size_t i = 0; i < host.size(); ++i) {
    char c = host[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kAuth[i]) return false;
  }
  return true;
}

// The first of duplicate keys wins, so code=a&code=b gives a. The pointer refers into pairs and is
// valid only as long as that vector; a key with an empty value still gives a non-null pointer.
const std::string* first_value(const std::vector<std::pair<std::string, std::string>>& pairs, std::string_view key) {
  for (const auto& [name, value] : pairs)
    if (name == key) return &value;
  return nullptr;
}

void emit_quietly(const LinkContext& ctx, std::string_view event, const std::string& value) {
  if (!ctx.emit) return;
  try {
    ctx.emit(event, json::Json(value));
  } catch (...) {
    // A window that cannot take the event misses it; the code is stored already.
  }
}

void handle_one(const Url& url, const LinkContext& ctx) {
  // The query holds the sign-in code; user info and fragment are never logged either.
  log::info(kLogTarget, "deep-link received", {{"url", url.loggable()}});
  if (url.scheme != "sayo") {
    log::warn(kLogTarget, "deep-link: non-sayo scheme, ignoring", {{"scheme", url.scheme}});
    return;
  }
  // A missing host becomes an empty string, which fails the length test in is_auth_host and is
  // logged as an unexpected host.
  const std::string host = url.host.value_or(std::string());
  if (!is_auth_host(host)) {
    log::warn(kLogTarget, "deep-link: unexpected host", {{"host", host}});
    return;
  }
  if (!url.path.starts_with("/callback")) {
    log::warn(kLogTarget, "deep-link: unexpected path", {{"path", url.path}});
    return;
  }
  const auto pairs = form_decode(url.query.value_or(std::string()));
  // Looked up before the code, so a link carrying both is reported as an error and its code is not
  // stored. The log gets the escaped text, the event the raw value.
  if (const std::string* error = first_value(pairs, "error")) {
    log::info(kLogTarget, "deep-link: oauth error", {{"reason", escape_controls(*error)}});
    emit_quietly(ctx, kOAuthError, *error);
    return;
  }
  if (const std::string* code = first_value(pairs, "code")) {
    // Only the length reaches the log, never the code.
    const std::uint64_t code_len = code->size();
    if (!ctx.browser || !ctx.browser->pending()) {
      // Any web page can open a sayo:// link; only a sign-in the user began here may finish.
      log::warn(kLogTarget, "deep-link: no browser sign-in pending, dropping code", {{"code_len", code_len}});
      return;
    }
    log::info(kLogTarget, "deep-link: emitting oauth-callback event", {{"code_len", code_len}});
    // Stored before the event, so a page that misses the event still finds it by polling.
    if (ctx.code) ctx.code->store(*code);
    emit_quietly(ctx, kOAuthCallback, *code);
    return;
  }
  log::warn(kLogTarget, "deep-link: callback URL missing code/error query params");
}

// The error's debug form: quoted, with quotes, backslashes and controls escaped.
std::string debug_text(std::string_view text) {
  std::string out = "\"";
  for (char c : escape_controls(text)) {
    // Quotes are escaped after escape_controls has doubled the backslashes; the other way round,
    // the backslash added here would be doubled too. The text a"b comes out as "a\"b".
    if (c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

void PendingOAuthCode::store(std::string code) {
  std::lock_guard lock(mutex_);
  // Replaces a code that was not collected.
  code_ = std::move(code);
}

std::optional<std::string> PendingOAuthCode::take() {
  std::lock_guard lock(mutex_);
  // The exchange empties the slot under the lock, so two callers cannot get the same code. Merely
  // moving from the optional would leave it engaged with a moved-from string.
  return std::exchange(code_, std::nullopt);
}

void BrowserSignIn::begin(std::string flow_id, std::chrono::seconds lifetime, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  flow_ = Flow{std::move(flow_id), now + lifetime};
}

bool BrowserSignIn::pending(Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  // The expiry instant itself is excluded: begun at second 100 with a lifetime of 600, the flow is
  // pending at 699 but not at 700.
  return flow_ && now < flow_->expires_at;
}

// Does not look at the expiry, so an expired flow still gives its id until it is finished or
// replaced.
std::optional<std::string> BrowserSignIn::flow_id() const {
  std::lock_guard lock(mutex_);
  if (!flow_) return std::nullopt;
  return flow_->id;
}

void BrowserSignIn::finish() {
  std::lock_guard lock(mutex_);
  flow_.reset();
}

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // 0x100 lies outside the range of a byte, so it cannot be mistaken for a real control,
    // including NUL.
    unsigned control = 0x100;  // none
    if (c < 0x20 || c == 0x7F) control = c;
    else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
             static_cast<unsigned char>(text[i + 1]) <= 0x9F)
      control = static_cast<unsigned char>(text[++i]);  // C1 control, U+0080..U+009F
    if (c == '\\') out += "\\\\";
    else if (control == '\n') out += "\\n";
    else if (control == '\r') out += "\\r";
    else if (control == '\t') out += "\\t";
    else if (control != 0x100) {
      char buf[12];
      std::snprintf(buf, sizeof buf, "\\u{%x}", control);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Parsing finishes before any URL is handled, so a bad last URL also keeps the earlier ones from
// having any effect.
void handle_auth_link(const std::vector<std::string>& urls, const LinkContext& ctx) {
  std::vector<Url> parsed;
  parsed.reserve(urls.size());
  for (const auto& text : urls) {
    auto url = parse_url(text);
    if (!url) return;  // one bad URL drops the whole request, silently
    parsed.push_back(std::move(*url));
  }
  for (const auto& url : parsed) handle_one(url, ctx);
}

void handle_auth_link(const json::Json& payload, const LinkContext& ctx) {
  if (!payload.is_array()) return;
  std::vector<std::string> urls;
  for (const auto& item : payload) {
    if (!item.is_string()) return;
    urls.push_back(item.get<std::string>());
  }
  handle_auth_link(urls, ctx);
}

// Empties the slot despite its name: a second call gives none until another code is stored.
std::optional<std::string> peek_pending_oauth_code(PendingOAuthCode& state) { return state.take(); }

void wire(const DeepLinkFacility& facility, std::function<LinkContext()> context) {
  if (facility.register_schemes) {
    if (auto registered = facility.register_schemes(); !registered)
      log::warn(kLogTarget, "deep-link: register_all failed", {{"err", debug_text(registered.error())}});
  }
  if (!facility.on_open_url) return;
  // The handler owns the context function, since it outlives this call. Being noexcept, it would
  // terminate the process if an exception escaped, so the context lookup is inside the try as
  // well.
  facility.on_open_url([context = std::move(context)](const std::vector<std::string>& urls) noexcept {
    try {
      handle_auth_link(urls, context());
    } catch (...) {
      // Out of memory while handling a link: the link is lost, the application goes on.
    }
  });
}

}  // namespace sayo::auth_deep_link
