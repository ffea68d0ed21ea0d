// The strict JSON reader every record goes through, and its text helpers.
//   - parse_strict and parse_strict_ordered agree; a value read back from its compact and
//     pretty text is the same value; whatever the strict reader takes, nlohmann's own parser
//     takes too and reads the same (the strict reader only refuses more);
//   - every error names a line and column;
//   - lossy_utf8 gives valid UTF-8 and leaves valid text alone; truncate_utf8 keeps valid
//     text valid and within its bound; debug_quote and describe never fail.
#include "fuzz.hpp"

namespace {

using namespace sayo;
using json::Json;

void check_text_helpers(std::string_view text) {
  const bool valid = json::valid_utf8(text);
  const std::string lossy = json::lossy_utf8(text);
  fuzz::check_utf8(lossy, "lossy_utf8 gives valid UTF-8");
  if (valid) fuzz::check(lossy == text, "lossy_utf8 keeps valid text", text);
  const std::size_t bound = text.empty() ? 0 : static_cast<unsigned char>(text[0]) % (text.size() + 1);
  const std::string cut = json::truncate_utf8(lossy, bound);
  fuzz::check(cut.size() <= bound && std::string_view(lossy).starts_with(cut), "truncate_utf8 is a bounded prefix");
  fuzz::check_utf8(cut, "truncate_utf8 keeps valid text valid");
  (void)json::debug_quote(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  check_text_helpers(text);

  auto value = json::parse_strict(text);
  auto ordered = json::parse_strict_ordered(text);
  fuzz::check(value.has_value() == ordered.has_value(), "both strict readers agree", text);
  if (!value) {
    fuzz::check(value.error() == ordered.error(), "both strict readers give one error", value.error());
    fuzz::check(value.error().find(" at line ") != std::string::npos, "an error names its place", value.error());
    return 0;
  }
  (void)json::describe(*value);

  for (const std::string& written : {json::dump_compact(*value), json::dump_pretty(*value)}) {
    auto again = json::parse_strict(written);
    fuzz::check(again.has_value(), "written JSON reads back", written);
    fuzz::check(*again == *value, "written JSON reads back the same", written);
  }
  auto again_ordered = json::parse_strict_ordered(json::dump_compact(*ordered));
  fuzz::check(again_ordered && *again_ordered == *ordered, "ordered JSON reads back the same", text);

  const Json plain = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  fuzz::check(!plain.is_discarded(), "nlohmann takes what the strict reader takes", text);
  fuzz::check(plain == *value, "nlohmann reads the same value", text);
  return 0;
}
