/*
 * Converts the project records to JSON text and reads a stored ProjectTerms back. On the way out,
 * to_json_value builds a tree for each record, larger records nest the trees of smaller ones, and
 * to_json turns the result into text. On the way in, read_project_terms first parses the text
 * while watching for repeated known keys, then takes the fields one by one and stops at the first
 * error. Errors travel as strings in std::expected. The only shared data are constant tables, so
 * the functions depend on nothing but their arguments.
 */
#include "project/records.hpp"

#include <algorithm>
#include <array>

namespace sayo::project {

namespace {

using json::Json;
using json::OrderedJson;

// Indexed by the value of TermOrigin: origin_name looks a name up by it and parse_origin casts the
// index back. The order must match the enumerators, and a change here must also be made in the
// list that parse_origin puts in its error.
constexpr std::array<std::string_view, 4> kOriginNames{"sayo_terms", "manifest", "code", "path"};

// Starting from array() makes an empty list come out as [] and not as null.
OrderedJson string_array(const std::vector<std::string>& items) {
  OrderedJson array = OrderedJson::array();
  for (const auto& item : items) array.push_back(item);
  return array;
}

std::string dump(const OrderedJson& value, Layout layout) {
  return layout == Layout::pretty ? json::dump_pretty(value) : json::dump_compact(value);
}

// Which record an object of the document is, so that duplicates are refused only for the
// keys the records know (unknown keys are skipped whatever they hold, duplicates included).
enum class ObjectKind { record, term, other };

// One frame for each object or array still open during the parse; the innermost is at the back of
// the stack.
struct Frame {
  bool is_object = false;
  ObjectKind kind = ObjectKind::other;
  std::vector<std::string> keys;  // known keys seen so far
  // The latest key of this object, known or not. It tells which member an array opened inside it
  // belongs to.
  std::string last_key;
};

// Must list every field that read_project_terms and read_term take, or a repeat of that field goes
// unnoticed. Objects of kind other know no keys, so they may repeat anything.
bool known_key(ObjectKind kind, std::string_view key) {
  static constexpr std::array<std::string_view, 6> kRecord{"root",     "scanned_at", "terms",
                                                           "notified", "partial",    "deep_scanned_at"};
  static constexpr std::array<std::string_view, 3> kTerm{"written_form", "spoken_forms", "origin"};
  if (kind == ObjectKind::record) return std::ranges::find(kRecord, key) != kRecord.end();
  if (kind == ObjectKind::term) return std::ranges::find(kTerm, key) != kTerm.end();
  return false;
}

// The finished value holds just one member per key, so a repeat can be seen only during the parse.
// The callback follows the nesting with a stack of frames and notes the first repeated known key.
// It keeps all values and lets the parse run on, so a syntax error anywhere in the text is
// reported in preference to a duplicate.
std::expected<Json, std::string> parse_refusing_known_duplicates(std::string_view text) {
  if (!json::valid_utf8(text)) return std::unexpected("invalid UTF-8");
  std::vector<Frame> stack;
  std::optional<std::string> duplicate;
  auto callback = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) -> bool {
    switch (event) {
      case Json::parse_event_t::object_start: {
        Frame frame{.is_object = true};
        // The outermost object is the record. A term is an object directly inside the array under
        // the record's "terms": in {"terms":[{"origin":"code"}]} the stack holds the record and
        // the array when the inner object opens, and the record's last_key is "terms". Objects
        // nested deeper, or under another key, stay other.
        if (stack.empty()) {
          frame.kind = ObjectKind::record;
        } else if (!stack.back().is_object && stack.size() >= 2 && stack[stack.size() - 2].is_object &&
                   stack[stack.size() - 2].kind == ObjectKind::record &&
                   stack[stack.size() - 2].last_key == "terms") {
          frame.kind = ObjectKind::term;
        }
        stack.push_back(std::move(frame));
        break;
      }
      case Json::parse_event_t::array_start:
        // An array frame has is_object false and no keys; it is there so that the object inside
        // can recognise its parent.
        stack.push_back(Frame{});
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!stack.empty()) stack.pop_back();
        break;
      case Json::parse_event_t::key: {
        if (stack.empty()) break;
        Frame& frame = stack.back();
        const std::string key = parsed.get<std::string>();
        if (known_key(frame.kind, key)) {
          if (std::ranges::find(frame.keys, key) != frame.keys.end()) {
            // Only the first repeat is kept, as one message is returned.
            if (!duplicate) duplicate = "duplicate field `" + key + "`";
          } else {
            frame.keys.push_back(key);
          }
        }
        // Set for unknown keys too. Otherwise, in {"terms":[],"extra":[{}]}, the object under
        // "extra" would still count as a term.
        frame.last_key = key;
        break;
      }
      case Json::parse_event_t::value:
        break;
    }
    return true;
  };
  Json value;
  try {
    value = Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true);
  } catch (const Json::exception& e) {
    return std::unexpected(json::exception_text(e));
  }
  if (duplicate) return std::unexpected(*duplicate);
  return value;
}

// Needs written_form and origin; a missing spoken_forms means an empty list. The first field that
// fails decides the error.
std::expected<ProjectTerm, std::string> read_term(const Json& value) {
  auto fields = json::Fields::of(value, "struct ProjectTerm");
  if (!fields) return std::unexpected(fields.error());
  auto written = fields->required<std::string>("written_form");
  if (!written) return std::unexpected(written.error());
  auto spoken = fields->or_default<std::vector<std::string>>("spoken_forms", {});
  if (!spoken) return std::unexpected(spoken.error());
  if (!fields->has("origin")) return std::unexpected(json::missing_field("origin"));
  const Json& origin_value = value.at("origin");
  // The type is tested before get_ref, which throws when the value is not a string.
  if (!origin_value.is_string()) return std::unexpected(json::invalid_type(origin_value, "enum TermOrigin"));
  auto origin = parse_origin(origin_value.get_ref<const std::string&>());
  if (!origin) return std::unexpected(origin.error());
  return ProjectTerm{std::move(*written), std::move(*spoken), *origin};
}

}  // namespace

std::string_view origin_name(TermOrigin origin) { return kOriginNames.at(static_cast<std::size_t>(origin)); }

// The match is exact, case included: "manifest" is accepted and "Manifest" gives the
// unknown-variant error.
std::expected<TermOrigin, std::string> parse_origin(std::string_view name) {
  for (std::size_t i = 0; i < kOriginNames.size(); ++i) {
    if (kOriginNames[i] == name) return static_cast<TermOrigin>(i);
  }
  return std::unexpected(json::unknown_variant(name, {"sayo_terms", "manifest", "code", "path"}));
}

OrderedJson to_json_value(const ProjectTerm& term) {
  OrderedJson object = OrderedJson::object();
  object["written_form"] = term.written_form;
  object["spoken_forms"] = string_array(term.spoken_forms);
  object["origin"] = std::string(origin_name(term.origin));
  return object;
}

OrderedJson to_json_value(const DeepProgress& progress) {
  OrderedJson object = OrderedJson::object();
  object["files_done"] = progress.files_done;
  object["files_total"] = progress.files_total;
  object["elapsed_ms"] = progress.elapsed_ms;
  return object;
}

std::expected<OrderedJson, std::string> to_json_value(const ProjectTerms& terms) {
  const std::string& root = terms.root.native();
  // The one way this conversion fails. The root is refused and not repaired, because a repaired
  // text would name a different path when read back.
  if (!json::valid_utf8(root)) return std::unexpected(std::string(kInvalidUtf8Path));
  OrderedJson object = OrderedJson::object();
  object["root"] = root;
  object["scanned_at"] = terms.scanned_at;
  OrderedJson list = OrderedJson::array();
  for (const auto& term : terms.terms) list.push_back(to_json_value(term));
  object["terms"] = std::move(list);
  object["notified"] = terms.notified;
  object["partial"] = terms.partial;
  // The key is written even when there is no time to store; null then stands for the empty
  // optional.
  object["deep_scanned_at"] = terms.deep_scanned_at ? OrderedJson(*terms.deep_scanned_at) : OrderedJson(nullptr);
  return object;
}

std::expected<OrderedJson, std::string> to_json_value(const ProjectView& view) {
  OrderedJson object = OrderedJson::object();
  object["enabled"] = view.enabled;
  object["scanning"] = view.scanning;
  object["deep_enabled"] = view.deep_enabled;
  object["deep_scanning"] = view.deep_scanning;
  object["deep_progress"] = view.deep_progress ? to_json_value(*view.deep_progress) : OrderedJson(nullptr);
  // Unlike the root inside the project record, this path has its invalid bytes replaced, so it
  // cannot make the view fail.
  object["project_dir"] = view.project_dir ? OrderedJson(json::lossy_utf8(*view.project_dir)) : OrderedJson(nullptr);
  if (view.project) {
    auto project = to_json_value(*view.project);
    // A project whose root is not valid UTF-8 fails the whole view; no view without its project is
    // returned in its place.
    if (!project) return std::unexpected(project.error());
    object["project"] = std::move(*project);
  } else {
    object["project"] = nullptr;
  }
  return object;
}

OrderedJson to_json_value(const TermPayload& payload) {
  OrderedJson object = OrderedJson::object();
  object["written_form"] = payload.written_form;
  // The key is left out when there are no spoken forms, giving {"written_form":"JSON"}, whereas a
  // ProjectTerm writes an empty array.
  if (!payload.spoken_forms.empty()) object["spoken_forms"] = string_array(payload.spoken_forms);
  return object;
}

std::expected<std::string, std::string> to_json(const ProjectTerms& terms, Layout layout) {
  auto value = to_json_value(terms);
  if (!value) return std::unexpected(value.error());
  return dump(*value, layout);
}

std::expected<std::string, std::string> to_json(const ProjectView& view, Layout layout) {
  auto value = to_json_value(view);
  if (!value) return std::unexpected(value.error());
  return dump(*value, layout);
}

std::string to_json(const ProjectTerm& term, Layout layout) { return dump(to_json_value(term), layout); }

std::string to_json(const DeepProgress& progress, Layout layout) { return dump(to_json_value(progress), layout); }

// Always compact, and an empty list gives [].
std::string to_json(const std::vector<TermPayload>& payloads) {
  OrderedJson array = OrderedJson::array();
  for (const auto& payload : payloads) array.push_back(to_json_value(payload));
  return json::dump_compact(array);
}

// Gives a complete record or an error, never a partly filled one. The fields are checked in the
// order below, so with several bad fields the earliest of them is the one reported.
std::expected<ProjectTerms, std::string> read_project_terms(std::string_view text) {
  auto parsed = parse_refusing_known_duplicates(text);
  if (!parsed) return std::unexpected(parsed.error());
  const Json& value = *parsed;
  auto fields = json::Fields::of(value, "struct ProjectTerms");
  if (!fields) return std::unexpected(fields.error());

  ProjectTerms record;
  auto root = fields->required<std::string>("root");
  if (!root) return std::unexpected(root.error());
  record.root = std::move(*root);
  auto scanned_at = fields->required<std::uint64_t>("scanned_at");
  if (!scanned_at) return std::unexpected(scanned_at.error());
  record.scanned_at = *scanned_at;

  // The presence test comes before at, which throws on a missing key.
  if (!fields->has("terms")) return std::unexpected(json::missing_field("terms"));
  const Json& terms = value.at("terms");
  if (!terms.is_array()) return std::unexpected(json::invalid_type(terms, "a sequence"));
  record.terms.reserve(terms.size());
  for (const Json& item : terms) {
    auto term = read_term(item);
    // One bad term rejects the whole record; terms are not skipped singly.
    if (!term) return std::unexpected(term.error());
    record.terms.push_back(std::move(*term));
  }

  // notified and partial may be absent and then count as false, but a value that cannot be read as
  // a bool is still an error.
  auto notified = fields->or_default<bool>("notified", false);
  if (!notified) return std::unexpected(notified.error());
  record.notified = *notified;
  auto partial = fields->or_default<bool>("partial", false);
  if (!partial) return std::unexpected(partial.error());
  record.partial = *partial;
  auto deep = fields->optional<std::uint64_t>("deep_scanned_at");
  if (!deep) return std::unexpected(deep.error());
  // The value inside deep is itself optional, so an absent time is a valid result and differs from
  // the error handled above.
  record.deep_scanned_at = *deep;
  return record;
}

}  // namespace sayo::project
