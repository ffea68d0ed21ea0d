// The user dictionary as the client reads it: terms.json (through a file, as start-up loads
// it), the GET /api/terms reply and a term edit. The first byte picks the reader.
//   - a cache that loads is written and loads back the same; a file that does not load gives
//     the empty cache;
//   - a reply or an edit that reads is written and reads back the same; the page's view of a
//     cache is written without fail.
#include "api/error.hpp"
#include "fuzz.hpp"
#include "terms/records.hpp"

namespace {

using namespace sayo;
using namespace sayo::terms;

void check_cache(std::string_view text) {
  static fuzz::MemFile file("terms.json");
  const TermsCache loaded = TermsCache::load_from(file.hold(text));
  auto read = read_terms_cache(text);
  fuzz::check(read ? loaded == *read : loaded == TermsCache{}, "load_from gives the record or the empty cache");
  const std::string written = json::dump_pretty(to_json(loaded));
  auto back = read_terms_cache(written);
  fuzz::check(back.has_value(), "a written cache reads back", written);
  fuzz::check(*back == loaded, "a written cache reads back the same", written);
  fuzz::check_utf8(json::dump_compact(to_json(TermsView::from_cache(loaded))), "the page's view is UTF-8");
}

void check_reply(std::string_view body) {
  api::HttpResponse response;
  response.status = 200;
  response.body = std::string(body);
  auto reply = api::handle_response<TermsResponse>(response);
  if (!reply) {
    fuzz::check_utf8(reply.error().display(), "the error text is UTF-8");
    return;
  }
  // The refresh stores the reply's terms and limit in the cache.
  const TermsCache cache{std::nullopt, reply->data, reply->limit(), 1};
  auto back = read_terms_cache(json::dump_pretty(to_json(cache)));
  fuzz::check(back && *back == cache, "a reply's terms are cached and read back the same");
}

void check_patch(std::string_view text) {
  auto value = json::parse_strict(text);
  if (!value) return;
  auto patch = read_record(*value, std::type_identity<TermPatch>{});
  if (!patch) return;
  const std::string written = json::dump_compact(to_json(*patch));
  auto again = json::parse_strict(written);
  fuzz::check(again.has_value(), "a written edit parses", written);
  auto back = read_record(*again, std::type_identity<TermPatch>{});
  fuzz::check(back && *back == *patch, "a written edit reads back the same", written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text = fuzz::text_of(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: check_cache(text); break;
    case 1: check_reply(text); break;
    default: check_patch(text); break;
  }
  return 0;
}
