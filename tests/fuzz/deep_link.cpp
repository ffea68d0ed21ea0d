// `sayo://` links as any web page can fire them at the application: the URL parser, the query's
// form decoding and the sign-in return handler. The input is one or more URLs, one per line.
//   - a parsed URL has a lower-case scheme and ASCII path, query and fragment without blanks;
//     its loggable form holds no query or fragment and parses back to itself;
//   - decoded query pairs are valid UTF-8;
//   - the handler stores or announces a code only while a browser sign-in is pending, and
//     everything it sends to the page is valid UTF-8.
#include "auth_deep_link/auth_deep_link.hpp"
#include "auth_deep_link/url.hpp"
#include "fuzz.hpp"

namespace {

using namespace sayo;
using namespace sayo::auth_deep_link;

// Printable ASCII; an opaque path ("sayo:a b") keeps its spaces as browsers do.
bool encoded(std::string_view text, bool spaces_allowed = false) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F || (u == 0x20 && !spaces_allowed)) return false;
  }
  return true;
}

void check_url(std::string_view text) {
  auto url = parse_url(text);
  if (!url) return;
  for (char c : url->scheme) fuzz::check(!(c >= 'A' && c <= 'Z'), "the scheme is lower case", url->scheme);
  const bool opaque = !url->host && !url->path.starts_with('/');
  fuzz::check(encoded(url->path, opaque), "the path is encoded", url->path);
  if (url->query) fuzz::check(encoded(*url->query), "the query is encoded", *url->query);
  if (url->fragment) fuzz::check(encoded(*url->fragment), "the fragment is encoded", *url->fragment);

  const std::string loggable = url->loggable();
  fuzz::check_utf8(loggable, "the loggable form is UTF-8");
  fuzz::check(loggable.find('?') == std::string::npos && loggable.find('#') == std::string::npos,
              "the loggable form has no query or fragment", loggable);
  // Parsing drops trailing blanks, which only an opaque path can end with.
  std::string_view logged = loggable;
  while (logged.ends_with(' ')) logged.remove_suffix(1);
  auto again = parse_url(logged);
  fuzz::check(again.has_value(), "the loggable form parses", loggable);
  fuzz::check(again->loggable() == logged, "the loggable form parses back to itself", loggable);

  if (url->query) {
    for (const auto& [name, value] : form_decode(*url->query)) {
      fuzz::check_utf8(name, "a query name is UTF-8");
      fuzz::check_utf8(value, "a query value is UTF-8");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  std::vector<std::string> urls;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    urls.emplace_back(text.substr(start, end - start));
    check_url(urls.back());
    start = end + 1;
  }
  (void)form_decode(text);

  for (const bool pending : {false, true}) {
    LinkContext ctx;
    ctx.code = std::make_shared<PendingOAuthCode>();
    ctx.browser = std::make_shared<BrowserSignIn>();
    if (pending) ctx.browser->begin("flow", std::chrono::minutes(10));
    std::size_t callbacks = 0;
    ctx.emit = [&](std::string_view event, const json::Json& payload) {
      fuzz::check(payload.is_string(), "an event carries a string");
      fuzz::check_utf8(payload.get_ref<const std::string&>(), "an event's text is UTF-8");
      if (event == kOAuthCallback) ++callbacks;
    };
    handle_auth_link(urls, ctx);
    auto code = ctx.code->take();
    if (!pending) fuzz::check(!code && callbacks == 0, "no code is taken without a pending sign-in");
    if (code) fuzz::check_utf8(*code, "a stored code is UTF-8");
  }
  return 0;
}
