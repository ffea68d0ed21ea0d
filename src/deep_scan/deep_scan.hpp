// Word tests shared by the quick project scan and the deep code scan: cutting identifiers into
// words, the code-word and structure tests, spoken forms, the English word test and the stop
// words. Every function here is pure (the English list is built once, on first use, under a
// one-time guard), so any thread may call any of them at the same time. The deep code scan
// itself (choosing, reading and ranking source files) is in deep_scan/code_scan.hpp.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace sayo::deep_scan {

// ---- identifier words and code-word tests ------------------------------------------------

// The pieces of `text` between the separators '_', '-', '.' and '$', empty pieces left out.
// The results are slices of `text`.
std::vector<std::string_view> words(std::string_view text);

// The word cut at case and digit boundaries ("parseHTTPResponse2" -> parse, HTTP, Response2).
// Joined, the segments give the word back. Slices of `word`.
std::vector<std::string_view> camel_segments(std::string_view word);

// Whether a (lower-case) word from code may become a term: 3 to 64 characters, at least two
// letters making up at least half of it, no digit in a word over 20 characters, no stop word,
// no code keyword.
bool candidate(std::string_view word);

// Whether the word shows a camel hump, a digit or an acronym (parseJson, utf8, API).
bool has_internal_structure(std::string_view word);

// Words the deep scan never proposes (keywords, type names, everyday code words, tools).
extern const std::array<std::string_view, 499> CODE_KEYWORDS;
// Short verbs, prepositions, conjunctions and articles of multi-part names.
extern const std::array<std::string_view, 39> FILLER_WORDS;

bool is_code_keyword(std::string_view word);
bool is_filler_word(std::string_view word);

// ---- spoken forms --------------------------------------------------------------------------

// At most two spoken variants of a written form: its words lower-cased and joined by spaces,
// and, when the first word is a single letter, that letter fused with the next word.
std::vector<std::string> spoken_forms_for(std::string_view written_form);

// The segment cut wherever an ASCII digit follows a non-digit or the reverse.
std::vector<std::string_view> split_letters_digits(std::string_view segment);

// ---- English words -------------------------------------------------------------------------

// Whether a lower-case word is English: listed in the embedded word list, or an inflected form
// of a listed word by the suffix rules.
bool is_english_word(std::string_view word);

// The same test against any set membership function (tests use a small word set).
template <typename Contains>
bool is_english_word_by(std::string_view word, Contains&& contains);

// The embedded list: lower-case a-z words, one per line, each line ended by a line feed.
std::string_view english_word_list();

// ---- stop words ----------------------------------------------------------------------------

extern const std::array<std::string_view, 218> GENERAL_STOP_WORDS;
extern const std::array<std::string_view, 163> PROJECT_STOP_WORDS;

// Exact byte comparison with either table; callers pass lower-cased text.
bool is_stop_word(std::string_view text);
bool is_project_stop_word(std::string_view text);

}  // namespace sayo::deep_scan

#include "deep_scan/english.inl"
