// N-gram tallies of the deep scan, their acceptance and their ranking into code terms.
#include <algorithm>
#include <unordered_map>

#include "deep_scan/code_scan.hpp"
#include "deep_scan/deep_scan.hpp"
#include "deep_scan/unicode.hpp"

namespace sayo::deep_scan {

namespace {

// Longest run of segments tallied as one n-gram. A word of five segments yields 5 + 4 + 3 + 2 = 14
// n-grams and never sets `whole`, as its full length is not reached.
constexpr std::size_t kMaxGram = 4;
constexpr std::size_t kMinFilesCap = 3;
// These two bounds count characters, not bytes, are inclusive, and apply only to keys of several
// parts.
constexpr std::size_t kMinKeyChars = 3;
constexpr std::size_t kMaxKeyChars = 64;
constexpr std::size_t kDistinctivePartChars = 3;
constexpr double kPartRatio = 0.8;
constexpr double kCoverRatio = 0.9;

// Lower-cases into `out`, reusing its storage; identifiers from the lexer are ASCII.
void lower_into(std::string& out, std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      out = unicode::to_lower(text);
      return;
    }
  }
  out.assign(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

bool is_code_word(std::string_view part) { return candidate(part) && !is_english_word(part); }

// Parts joined unambiguously (each prefixed by its length), for the covering test.
std::string parts_key(std::span<const std::string> parts) {
  // For example, "ab", "c" gives "2:ab1:c" while "a", "bc" gives "1:a2:bc", though both join to
  // "abc".
  std::string key;
  for (const std::string& part : parts) {
    key += std::to_string(part.size());
    key += ':';
    key += part;
  }
  return key;
}

// `key` and `tally` borrow from the Tallies map, which must stay alive and unchanged while these
// entries are in use.
struct Accepted {
  std::string_view key;
  const Tally* tally;
  std::string form;
};

}  // namespace

// Counts every run of one to four consecutive segments under its lower-cased key. Segments parse,
// Http, Url give three single keys, "parsehttp", "httpurl" and the whole "parsehttpurl".
void tally_identifier(Tallies& tallies, std::string_view identifier, std::uint32_t file_index) {
  std::string key;
  for (std::string_view word : words(identifier)) {
    const std::vector<std::string_view> segments = camel_segments(word);
    const std::size_t h = segments.size();
    for (std::size_t t = 1; t <= std::min(kMaxGram, h); ++t) {
      for (std::size_t s = 0; s + t <= h; ++s) {
        // Segments are consecutive slices of the word, so the joined form is one slice too.
        const std::size_t begin = static_cast<std::size_t>(segments[s].data() - word.data());
        // With "parseHttpUrl", s = 1 and t = 2, begin is 5 and end is 9 + 3 = 12, which slices out
        // "HttpUrl".
        const std::size_t end = static_cast<std::size_t>(segments[s + t - 1].data() - word.data()) +
                                segments[s + t - 1].size();
        const std::string_view joined = word.substr(begin, end - begin);
        lower_into(key, joined);
        auto it = tallies.find(key);
        if (it == tallies.end()) {
          // Parts are stored only when the key is first seen; a later spelling that splits
          // differently but lower-cases to the same key keeps the first split.
          it = tallies.emplace(key, Tally{}).first;
          for (std::size_t p = s; p < s + t; ++p) {
            std::string part;
            lower_into(part, segments[p]);
            it->second.parts.push_back(std::move(part));
          }
        }
        Tally& tally = it->second;
        if (t == h) tally.whole = true;
        // `files` stays sorted and free of duplicates. Ascending file indexes take the cheap
        // append; a repeated index changes nothing, and an out-of-order one is inserted in its
        // place.
        if (tally.files.empty() || tally.files.back() < file_index) {
          tally.files.push_back(file_index);
        } else if (auto pos = std::ranges::lower_bound(tally.files, file_index);
                   pos == tally.files.end() || *pos != file_index) {
          tally.files.insert(pos, file_index);
        }
        ++tally.count;
        auto form = std::ranges::find_if(tally.forms, [&](const auto& f) { return f.first == joined; });
        if (form == tally.forms.end()) {
          tally.forms.emplace_back(std::string(joined), 1);
        } else {
          ++form->second;
        }
      }
    }
  }
}

std::string canonical_form(const Tally& tally) {
  const std::pair<std::string, std::uint64_t>* best = nullptr;
  bool best_structured = false;
  for (const auto& form : tally.forms) {
    const bool structured = has_internal_structure(form.first);
    // The most frequent spelling wins. On a tie a structured one beats a plain one, then the
    // smaller in byte order wins, so the order of `forms` does not matter.
    const bool better = best == nullptr || form.second > best->second ||
                        (form.second == best->second &&
                         (structured != best_structured ? structured : form.first < best->first));
    if (better) {
      best = &form;
      best_structured = structured;
    }
  }
  return best ? best->first : std::string();
}

std::optional<std::string> accept_tally(std::string_view key, const Tally& tally, const Tallies& tallies) {
  std::string form = canonical_form(tally);
  const std::size_t k = unicode::char_count(key);

  if (tally.parts.size() == 1) {
    // A single word of three characters or fewer needs a spelling with internal structure to pass.
    if (candidate(key) && !is_english_word(key) && (k > 3 || has_internal_structure(form))) return form;
    return std::nullopt;
  }

  // Tests the joined key: parts "data" and "base" form "database", which is a project stop word.
  if (is_code_keyword(key) || is_stop_word(key) || is_english_word(key)) return std::nullopt;
  if (k < kMinKeyChars || k > kMaxKeyChars) return std::nullopt;
  const bool has_code_word = std::ranges::any_of(tally.parts, [](const std::string& p) { return is_code_word(p); });

  if (tally.whole) {
    std::size_t distinctive = 0;
    for (const std::string& part : tally.parts) {
      // Only the project table is consulted, so this lookup does not rule out a general stop word
      // such as "user".
      if (unicode::char_count(part) >= kDistinctivePartChars && !is_code_keyword(part) &&
          !is_project_stop_word(part) && !is_filler_word(part)) {
        ++distinctive;
      }
    }
    // Lets through a one-character first part with a single distinctive part, such as "e" and
    // "sim".
    const bool fused_letter = distinctive == 1 && unicode::char_count(tally.parts.front()) == 1;
    if (distinctive >= 2 || has_code_word || fused_letter) return form;
    return std::nullopt;
  }

  // Not whole: the n-gram must make up most of the occurrences of its rarest part.
  std::uint64_t rarest = UINT64_MAX;
  for (const std::string& part : tally.parts) {
    auto it = tallies.find(part);
    // Each part normally has its own tally, since runs of length one are counted too. A missing
    // one yields 0 and rejects the n-gram below.
    rarest = std::min(rarest, it == tallies.end() ? 0 : it->second.count);
  }
  if (rarest == 0) return std::nullopt;
  // If the rarest part occurs 10 times, the n-gram needs at least 8 occurrences.
  if (static_cast<double>(tally.count) < kPartRatio * static_cast<double>(rarest)) return std::nullopt;
  if (has_code_word) return form;
  return std::nullopt;
}

std::vector<project::ProjectTerm> rank_tallies(const Tallies& tallies, std::size_t chosen_files) {
  // Small selections need fewer files: 0 or 1 chosen gives 1, 2 gives 2, and 3 or more gives 3.
  const std::size_t min_files = std::clamp<std::size_t>(chosen_files, 1, kMinFilesCap);

  std::vector<Accepted> accepted;
  for (const auto& [key, tally] : tallies) {
    if (tally.files.size() < min_files) continue;
    if (auto form = accept_tally(key, tally, tallies)) accepted.push_back({key, &tally, std::move(*form)});
  }
  // The unique key breaks the last ties, so the result does not depend on the map's iteration
  // order.
  std::ranges::sort(accepted, [](const Accepted& a, const Accepted& b) {
    if (a.tally->parts.size() != b.tally->parts.size()) return a.tally->parts.size() > b.tally->parts.size();
    if (a.tally->count != b.tally->count) return a.tally->count > b.tally->count;
    return a.key < b.key;
  });

  // An entry is dropped when a kept entry with more parts holds its parts consecutively and
  // occurs at least 0.9 times as often. Entries with more parts come first, so every such
  // entry is decided before the ones it may cover: remember, for each consecutive run of a
  // kept entry's parts shorter than the entry, the largest count that covers it.
  std::unordered_map<std::string, std::uint64_t> cover;
  std::vector<Accepted> kept;
  for (Accepted& entry : accepted) {
    const std::vector<std::string>& parts = entry.tally->parts;
    // For an entry seen 100 times, a covering count of 90 drops it and 89 keeps it.
    if (auto it = cover.find(parts_key(parts));
        it != cover.end() && static_cast<double>(it->second) >= kCoverRatio * static_cast<double>(entry.tally->count)) {
      continue;
    }
    // Parts a, b, c record the runs a, b, c, ab and bc. The full run is left out, so an entry
    // never covers another with the same parts.
    for (std::size_t len = 1; len < parts.size(); ++len) {
      for (std::size_t start = 0; start + len <= parts.size(); ++start) {
        std::uint64_t& best = cover[parts_key(std::span(parts).subspan(start, len))];
        best = std::max(best, entry.tally->count);
      }
    }
    kept.push_back(std::move(entry));
  }

  std::ranges::sort(kept, [](const Accepted& a, const Accepted& b) {
    if (a.tally->files.size() != b.tally->files.size()) return a.tally->files.size() > b.tally->files.size();
    return a.key < b.key;
  });
  // Cutting after the covered entries are gone keeps them from using up places; those found in the
  // most files stay.
  if (kept.size() > kMaxCodeTerms) kept.resize(kMaxCodeTerms);

  std::vector<project::ProjectTerm> terms;
  terms.reserve(kept.size());
  for (Accepted& entry : kept) {
    // Must run before the next line moves `entry.form` away.
    std::vector<std::string> spoken = spoken_forms_for(entry.form);
    terms.push_back({std::move(entry.form), std::move(spoken), project::TermOrigin::code});
  }
  return terms;
}

}  // namespace sayo::deep_scan
