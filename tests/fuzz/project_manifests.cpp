// A project's `.sayo-terms` file and package manifests as the quick scan reads them (only
// valid UTF-8 up to 1 MiB reaches the readers), every result pushed through the candidate
// collector as the scan does.
//   - the collector keeps at most 300 terms of 3 to 64 characters with a letter, at most five
//     spoken forms each, no form twice (ignoring case), all valid UTF-8;
//   - the terms are written for the page and for the recording without fail.
#include "deep_scan/unicode.hpp"
#include "fuzz.hpp"
#include "project/quick_scan.hpp"
#include "project/records.hpp"

namespace {

using namespace sayo;
using namespace sayo::project;

void check_terms(const std::vector<ProjectTerm>& terms) {
  fuzz::check(terms.size() <= kMaxTerms, "at most kMaxTerms terms");
  std::unordered_set<std::string> lowered;
  for (const ProjectTerm& term : terms) {
    fuzz::check_utf8(term.written_form, "a term is UTF-8");
    const std::size_t chars = unicode::char_count(term.written_form);
    fuzz::check(chars >= 3 && chars <= 64, "a term has 3 to 64 characters", term.written_form);
    fuzz::check(unicode::trim(term.written_form) == term.written_form, "a term is trimmed", term.written_form);
    fuzz::check(lowered.insert(unicode::to_lower(term.written_form)).second, "no term twice", term.written_form);
    fuzz::check(term.spoken_forms.size() <= 5, "at most five spoken forms", term.written_form);
    for (const auto& spoken : term.spoken_forms) {
      fuzz::check_utf8(spoken, "a spoken form is UTF-8");
      fuzz::check(!spoken.empty(), "no empty spoken form", term.written_form);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  if (size > kMaxProjectFileBytes || !json::valid_utf8(text)) return 0;

  Collector collector(Deadline::max());
  for (ProjectTerm& term : parse_sayo_terms(text)) {
    fuzz::check(term.origin == TermOrigin::sayo_terms, "terms file entries are marked as such");
    fuzz::check(!term.written_form.empty(), "no empty written form from the terms file");
    collector.push(std::move(term));
  }
  std::vector<std::string> names = json_manifest_names(text, {"dependencies", "devDependencies", "peerDependencies"});
  for (auto more : {json_manifest_names(text, {"require", "require-dev"}), go_mod_names(text), cargo_toml_names(text),
                    pyproject_names(text)}) {
    names.insert(names.end(), more.begin(), more.end());
  }
  for (std::string& name : names) {
    fuzz::check_utf8(name, "a manifest name is UTF-8");
    collector.push({std::move(name), {}, TermOrigin::manifest});
  }
  check_terms(collector.terms());

  ProjectTerms record;
  record.root = "/project";
  record.terms = collector.take_terms();
  auto written = to_json(record, Layout::pretty);
  fuzz::check(written.has_value(), "the scanned terms are written");
  auto back = read_project_terms(*written);
  fuzz::check(back && *back == record, "the scanned terms read back the same", *written);
  return 0;
}
