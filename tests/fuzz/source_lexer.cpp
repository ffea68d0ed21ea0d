// Source files as the deep scan reads them (valid UTF-8, no line over 2000 bytes), through
// the identifier lexer, the n-gram tallies and the ranking. Form feeds split the input into
// files, so n-grams can reach the "seen in several files" rule.
//   - identifiers are slices of the text: a letter or underscore, then letters, digits and
//     underscores, never preceded by one of those;
//   - at most 120 terms of origin `code`, 3 to 64 characters, no written form twice, valid UTF-8.
#include <unordered_set>

#include "deep_scan/code_scan.hpp"
#include "deep_scan/unicode.hpp"
#include "fuzz.hpp"

namespace {

using namespace sayo;
using namespace sayo::deep_scan;

bool ident_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

void check_identifiers(std::string_view file, const std::vector<std::string_view>& identifiers) {
  for (std::string_view id : identifiers) {
    fuzz::check(!id.empty() && id.data() >= file.data() && id.data() + id.size() <= file.data() + file.size(),
                "an identifier is a slice of its file", id);
    fuzz::check(!(id[0] >= '0' && id[0] <= '9'), "an identifier does not begin with a digit", id);
    for (char c : id) fuzz::check(ident_char(c), "an identifier holds letters, digits and underscores", id);
    const std::size_t at = static_cast<std::size_t>(id.data() - file.data());
    fuzz::check(at == 0 || !ident_char(file[at - 1]) || (file[at - 1] >= '0' && file[at - 1] <= '9'),
                "an identifier is not cut out of a longer one", id);
    fuzz::check(at + id.size() == file.size() || !ident_char(file[at + id.size()]), "an identifier runs to its end",
                id);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  if (size > kMaxFileBytes || !json::valid_utf8(text)) return 0;
  for (std::string_view line : split_lines(text))
    if (line.size() > kMaxLineBytes) return 0;

  Tallies tallies;
  std::uint32_t files = 0;
  for (std::size_t start = 0; start <= text.size(); ++files) {
    const std::size_t end = std::min(text.find('\f', start), text.size());
    const std::string_view file = text.substr(start, end - start);
    const auto identifiers = lex_identifiers(file);
    check_identifiers(file, identifiers);
    for (std::string_view id : identifiers) tally_identifier(tallies, id, files);
    start = end + 1;
  }

  const auto terms = rank_tallies(tallies, files);
  fuzz::check(terms.size() <= kMaxCodeTerms, "at most 120 code terms");
  std::unordered_set<std::string> seen;
  for (const auto& term : terms) {
    fuzz::check(term.origin == project::TermOrigin::code, "code terms are marked as such");
    fuzz::check_utf8(term.written_form, "a code term is UTF-8");
    const std::size_t chars = unicode::char_count(term.written_form);
    fuzz::check(chars >= 3 && chars <= 64, "a code term has 3 to 64 characters", term.written_form);
    fuzz::check(seen.insert(term.written_form).second, "no code term twice", term.written_form);
    for (const auto& spoken : term.spoken_forms) fuzz::check_utf8(spoken, "a spoken form is UTF-8");
  }
  return 0;
}
