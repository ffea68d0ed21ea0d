// The terms file and the five manifests: line-based readers that skip what they do not
// understand, one line at a time.
#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "deep_scan/unicode.hpp"
#include "project/quick_scan.hpp"

namespace sayo::project {

namespace {

std::string_view trim(std::string_view text) { return unicode::trim(text); }

// Removes every leading and trailing character found in `chars`.
std::string_view trim_matches(std::string_view text, std::string_view chars) {
  while (!text.empty() && chars.find(text.front()) != std::string_view::npos) text.remove_prefix(1);
  while (!text.empty() && chars.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
  return text;
}

// Gives a view into line, not a copy, and the whole line when the marker is absent.
std::string_view cut_at(std::string_view line, std::string_view marker) {
  const std::size_t at = line.find(marker);
  return at == std::string_view::npos ? line : line.substr(0, at);
}

// The first run of non-White_Space characters.
std::string_view first_token(std::string_view text) {
  // Skips leading white space, then extends end to the next white space. Both loops step by the
  // decoded size, so a multi-byte character is never cut. Text that is empty or all white space
  // gives an empty view, which callers test for.
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto d = unicode::decode_at(text, begin);
    if (!unicode::is_white_space(d.ch)) break;
    begin += d.size;
  }
  std::size_t end = begin;
  while (end < text.size()) {
    const auto d = unicode::decode_at(text, end);
    if (unicode::is_white_space(d.ch)) break;
    end += d.size;
  }
  return text.substr(begin, end - begin);
}

// Gives one piece more than there are separators, empty pieces included: "a||b" gives "a", "" and
// "b", and empty text gives one empty piece. The result is therefore never empty, which
// push_module_path relies on when it calls back(). The pieces are views into text and must not
// outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// "[dependencies]", "[[bin]]" -> the name inside the brackets.
std::string section_name(std::string_view header) { return std::string(trim(trim_matches(header, "[]"))); }

// dependencies, dev-dependencies, tool.poetry.group.dev.dependencies, ...
bool is_dependency_section(std::string_view section) {
  // Twelve is the length of "dependencies" itself, so the plain section passes along with any
  // prefixed one. A section such as dependencies.serde does not end that way, so its own keys
  // (version, features) are not taken for names.
  return unicode::char_count(section) >= 12 && section.ends_with("dependencies");
}

// A scoped name is offered both whole and by its last part: "@scope/button" adds "@scope/button"
// and then "button". A name without a slash is added once.
void push_name_and_tail(std::vector<std::string>& names, const std::string& name) {
  names.push_back(name);
  const std::size_t slash = name.rfind('/');
  if (slash != std::string::npos) names.push_back(name.substr(slash + 1));
}

void push_requirements(std::vector<std::string>& names, std::string_view list) {
  for (std::string_view piece : split(list, ',')) {
    // Stripping quotes and the closing bracket lets the last line of an array pass through the
    // same path: "requests>=2.31"] is reduced to requests>=2.31 and then to requests. A piece that
    // is only a bracket, or the empty one after a trailing comma, gives no name.
    if (auto name = requirement_name(trim_matches(trim(piece), "\"']"))) names.push_back(std::move(*name));
  }
}

}  // namespace

// Each usable line becomes one term, in file order. Duplicates are kept here; Collector::push
// drops them later.
std::vector<ProjectTerm> parse_sayo_terms(std::string_view text) {
  std::vector<ProjectTerm> terms;
  for (std::string_view raw : split_lines(text)) {
    const std::string_view line = trim(raw);
    // A '#' starts a comment only at the front of the line, so "see sharp = C#" keeps its written
    // form C#.
    if (line.empty() || line.front() == '#') continue;
    // The last '=' divides the line, so the spoken side may hold one but the written form cannot.
    const std::size_t eq = line.rfind('=');
    if (eq == std::string_view::npos) {
      // Without '=' the whole line is the written form. Its spoken forms stay empty, since the
      // collector generates none for a term of this origin.
      terms.push_back({std::string(line), {}, TermOrigin::sayo_terms});
      continue;
    }
    if (line.front() == '=') continue;
    const std::string_view written = trim(line.substr(eq + 1));
    if (written.empty()) continue;
    ProjectTerm term{std::string(written), {}, TermOrigin::sayo_terms};
    // "jay son | jason = JSON" gives the written form JSON with the spoken forms "jay son" and
    // "jason". Empty pieces are dropped.
    for (std::string_view piece : split(line.substr(0, eq), '|')) {
      const std::string_view spoken = trim(piece);
      if (!spoken.empty()) term.spoken_forms.emplace_back(spoken);
    }
    terms.push_back(std::move(term));
  }
  return terms;
}

std::vector<std::string> json_manifest_names(std::string_view text,
                                             const std::vector<std::string_view>& dependency_keys) {
  std::vector<std::string> names;
  // Any syntax error gives no names; of duplicate keys the last one counts.
  const auto value = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  // Also covers the discarded value that a syntax error leaves, as that is no object either.
  if (!value.is_object()) return names;
  if (auto it = value.find("name"); it != value.end() && it->is_string()) {
    push_name_and_tail(names, it->get<std::string>());
  }
  // Names follow the order of dependency_keys. Only the member names are used, so the version
  // values may be of any type; a key that is missing or holds no object is passed over.
  for (std::string_view key : dependency_keys) {
    auto it = value.find(std::string(key));
    if (it == value.end() || !it->is_object()) continue;
    // nlohmann::json keeps object members in ascending byte order of their names.
    for (const auto& member : it->items()) push_name_and_tail(names, member.key());
  }
  return names;
}

void push_module_path(std::vector<std::string>& names, std::string_view module_path) {
  // For example.com/tool/v2 the segments are example.com, tool and v2. The last is a version
  // suffix, so tool is added. A path ending in a slash has an empty last segment and adds nothing.
  const auto segments = split(trim_matches(module_path, "\""), '/');
  std::string_view last = segments.back();
  if (last.empty()) return;
  const bool version_suffix =
      last.front() == 'v' && std::all_of(last.begin() + 1, last.end(), [](char c) { return c >= '0' && c <= '9'; });
  // A path of a single segment has nothing before the suffix, so "v2" alone is kept as the name.
  if (version_suffix && segments.size() >= 2) last = segments[segments.size() - 2];
  if (!last.empty()) names.emplace_back(last);
}

std::vector<std::string> go_mod_names(std::string_view text) {
  std::vector<std::string> names;
  // True between "require (" and its closing line. Lines of other blocks, such as replace, match
  // none of the tests below and are ignored.
  bool in_block = false;
  for (std::string_view raw : split_lines(text)) {
    const std::string_view line = trim(cut_at(raw, "//"));
    if (line.empty()) continue;
    if (line.starts_with("module ")) {
      push_module_path(names, trim(line.substr(7)));
      continue;
    }
    // Must come before the single-line "require " test, which would otherwise take "(" for a
    // module path.
    if (line.starts_with("require (")) {
      in_block = true;
      continue;
    }
    if (in_block) {
      if (line == ")") {
        in_block = false;
        continue;
      }
      std::string_view rest = line;
      if (rest.starts_with("require ")) rest.remove_prefix(8);
      // The first token is the module path; the version after it is dropped.
      if (auto token = first_token(rest); !token.empty()) push_module_path(names, token);
      continue;
    }
    if (line.starts_with("require ")) {
      if (auto token = first_token(line.substr(8)); !token.empty()) push_module_path(names, token);
    }
  }
  return names;
}

std::vector<std::string> cargo_toml_names(std::string_view text) {
  std::vector<std::string> names;
  // Holds the latest header until the next one. Keys above the first header meet an empty section
  // and are ignored.
  std::string section;
  for (std::string_view raw : split_lines(text)) {
    const std::string_view line = trim(cut_at(raw, "#"));
    if (line.empty()) continue;
    if (line.front() == '[') {
      section = section_name(line);
      continue;
    }
    // The first '=' ends the key, so serde = { version = "1" } gives serde and not a piece of the
    // inline table.
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim_matches(trim(line.substr(0, eq)), "\"");
    if (section == "package") {
      if (key == "name") {
        const std::string_view value = trim_matches(trim(line.substr(eq + 1)), "\"");
        names.emplace_back(value);
      }
    } else if (is_dependency_section(section)) {
      // foo.workspace = true names the crate foo.
      const std::string_view crate = key.substr(0, key.find('.'));
      if (!crate.empty()) names.emplace_back(crate);
    }
  }
  return names;
}

std::vector<std::string> pyproject_names(std::string_view text) {
  std::vector<std::string> names;
  std::string section;
  // Set while the project's dependencies array runs over several lines.
  bool open_array = false;
  for (std::string_view raw : split_lines(text)) {
    const std::string_view line = trim(cut_at(raw, "#"));
    if (line.empty()) continue;
    // Has to precede the header and key tests: a requirement such as "requests>=2.31" contains '='
    // and would otherwise be read as a key.
    if (open_array) {
      push_requirements(names, line);
      if (line.find(']') != std::string_view::npos) open_array = false;
      continue;
    }
    if (line.front() == '[') {
      section = section_name(line);
      continue;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim_matches(trim(line.substr(0, eq)), "\"");
    const std::string_view value = trim(line.substr(eq + 1));
    if (section == "project") {
      if (key == "name") {
        names.emplace_back(trim_matches(trim_matches(value, "\""), "'"));
      } else if (key == "dependencies") {
        // For a value that is only "[", find_first_not_of gives npos. The min brings it down to
        // the size, because substr throws on a start beyond the end.
        push_requirements(names, value.substr(std::min(value.find_first_not_of('['), value.size())));
        open_array = value.find(']') == std::string_view::npos;
      }
    } else if (is_dependency_section(section)) {
      // The python key in such a table states the interpreter version, not a package.
      if (key != "python") names.emplace_back(key);
    }
  }
  return names;
}

// Takes the longest prefix of letters, digits, '-', '.' and '_', so "ruamel.yaml<1" gives
// ruamel.yaml. None when the first character is already something else or the text is empty.
std::optional<std::string> requirement_name(std::string_view requirement) {
  std::size_t end = 0;
  while (end < requirement.size()) {
    const auto d = unicode::decode_at(requirement, end);
    if (!unicode::is_alphanumeric(d.ch) && d.ch != U'-' && d.ch != U'.' && d.ch != U'_') break;
    end += d.size;
  }
  if (end == 0) return std::nullopt;
  return std::string(requirement.substr(0, end));
}

}  // namespace sayo::project
