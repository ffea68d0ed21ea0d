// A per-project cache file as the tracker reads it.
//   - a record that reads is written (pretty for the file, compact for the page) and reads
//     back the same; its cache file name is stable and its root is the same path as itself;
//   - the page's view of it and the terms sent with a recording are written without fail.
#include "fuzz.hpp"
#include "project/cache.hpp"
#include "project/records.hpp"

namespace {

using namespace sayo;
using namespace sayo::project;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  auto record = read_project_terms(text);
  if (!record) {
    fuzz::check(!record.error().empty(), "a refusal says why");
    return 0;
  }
  for (Layout layout : {Layout::pretty, Layout::compact}) {
    auto written = to_json(*record, layout);
    fuzz::check(written.has_value(), "a record that was read can be written");
    auto back = read_project_terms(*written);
    fuzz::check(back.has_value(), "a written record reads back", *written);
    fuzz::check(*back == *record, "a written record reads back the same", *written);
  }
  fuzz::check(same_path(record->root, record->root), "a root is the same path as itself");
  const auto name = cache_path_for("/cache", record->root).filename().native();
  fuzz::check(name.size() == 21 && name.ends_with(".json"), "a cache file is named by 16 hex digits", name);

  ProjectView view;
  view.enabled = true;
  view.project_dir = record->root.native();
  view.project = *record;
  auto view_text = to_json(view);
  fuzz::check(view_text.has_value(), "the page's view of a read record is written");
  fuzz::check_utf8(*view_text, "the page's view is UTF-8");
  std::vector<TermPayload> payloads;
  for (const auto& term : record->terms) payloads.push_back(TermPayload::from(term));
  fuzz::check(json::parse_strict(to_json(payloads)).has_value(), "the terms sent with a recording are JSON");
  return 0;
}
