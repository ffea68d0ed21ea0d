// The stop-word tables: everyday English and programming prose, and the usual names of
// folders, files and roles in a code project.
#include <algorithm>

#include "deep_scan/deep_scan.hpp"

namespace sayo::deep_scan {

// Entries must be lower case, because lookups compare bytes exactly and nothing here folds case.
// Their order is free, since searches run on a sorted copy, and a word may also stand in the
// project table, as "public" and "common" do. Adding or removing a word means changing the array
// size too: too many words do not compile, and too few trip the assertion below.
constexpr std::array<std::string_view, 218> GENERAL_STOP_WORDS{
    "the", "and", "for", "are", "but", "not", "you", "all", "any", "can", "had", "her", "was",
    "one", "our", "out", "day", "get", "has", "him", "his", "how", "man", "new", "now", "old",
    "see", "two", "way", "who", "boy", "did", "its", "let", "put", "say", "she", "too", "use",
    "that", "with", "have", "this", "will", "your", "from", "they", "know", "want", "been", "good",
    "much", "some", "time", "very", "when", "come", "here", "just", "like", "long", "make", "many",
    "more", "only", "over", "such", "take", "than", "them", "well", "were", "what", "year", "into",
    "also", "back", "give", "most", "must", "name", "need", "next", "open", "part", "read", "same",
    "show", "side", "text", "then", "type", "user", "work", "about", "after", "again", "being",
    "below", "between", "both", "could", "does", "down", "during", "each", "first", "found",
    "great", "group", "high", "house", "large", "last", "later", "learn", "light", "little",
    "local", "might", "never", "night", "number", "other", "place", "point", "right", "small",
    "sound", "still", "study", "there", "these", "thing", "think", "those", "three", "through",
    "under", "until", "water", "where", "which", "while", "world", "would", "write", "young",
    "should", "before", "because", "people", "public", "private", "always", "around", "another",
    "change", "common", "create", "delete", "update", "remove", "value", "values", "start", "stop",
    "close", "final", "state", "status", "result", "results", "input", "output", "image", "images",
    "file", "files", "page", "pages", "item", "items", "list", "lists", "data", "date", "dates",
    "note", "notes", "true", "false", "null", "none", "yes", "off", "set", "add", "run", "log",
    "app", "web", "api", "url", "key", "keys", "map", "min", "max", "sum", "tag", "tags", "top",
    "end", "row", "rows", "col", "ids",
};

// Kept apart from the general table because accept_tally asks about this one alone when it judges
// the parts of an identifier. Moving a word between the tables therefore leaves is_stop_word
// unchanged but can change which multi-part terms are accepted.
constexpr std::array<std::string_view, 163> PROJECT_STOP_WORDS{
    "src", "lib", "libs", "test", "tests", "spec", "specs", "docs", "doc", "example", "examples",
    "sample", "samples", "script", "scripts", "assets", "asset", "static", "public", "resources",
    "resource", "config", "configs", "settings", "setting", "index", "main", "master", "develop",
    "development", "production", "staging", "release", "releases", "readme", "license", "licence",
    "changelog", "contributing", "makefile", "dockerfile", "package", "packages", "module",
    "modules", "component", "components", "service", "services", "controller", "controllers",
    "model", "models", "view", "views", "util", "utils", "helper", "helpers", "types", "core",
    "common", "shared", "base", "server", "client", "frontend", "backend", "database", "migrations",
    "migration", "seeds", "seeders", "factories", "storage", "logs", "temp", "tmp", "build", "dist",
    "vendor", "node", "python", "java", "rust", "ruby", "php", "html", "css", "json", "yaml",
    "toml", "xml", "svg", "png", "jpg", "gif", "ico", "txt", "md", "bin", "obj", "head", "version",
    "versions", "feature", "features", "bugfix", "hotfix", "fix", "fixes", "wip", "draft", "todo",
    "done", "ready", "review", "merge", "testing", "abstract", "interface", "trait", "handler",
    "handlers", "manager", "managers", "factory", "provider", "providers", "repository",
    "repositories", "request", "requests", "response", "responses", "exception", "exceptions",
    "middleware", "listener", "listeners", "event", "events", "job", "jobs", "command", "commands",
    "action", "actions", "policy", "policies", "rule", "rules", "traits", "enum", "enums", "dto",
    "dtos", "entity", "entities", "nul", "con", "prn", "aux",
};

// A declared size larger than the word list leaves value-initialised, empty views at the end of
// the array. They would sort to the front and make is_stop_word("") true, so the build stops
// instead.
static_assert(std::ranges::none_of(GENERAL_STOP_WORDS, [](std::string_view w) { return w.empty(); }),
              "GENERAL_STOP_WORDS has fewer words than its size");
static_assert(std::ranges::none_of(PROJECT_STOP_WORDS, [](std::string_view w) { return w.empty(); }),
              "PROJECT_STOP_WORDS has fewer words than its size");

namespace {

// Sorted copies for binary search: every quick-scan candidate is tested.
template <std::size_t N>
constexpr std::array<std::string_view, N> sorted(std::array<std::string_view, N> words) {
  // The array came in by value, so sorting it leaves the grouped public table as written.
  std::ranges::sort(words);
  return words;
}

// Being constexpr, both copies are sorted while compiling, so lookups cost no start-up work and do
// not depend on the order in which static objects are initialised.
constexpr auto kGeneralSorted = sorted(GENERAL_STOP_WORDS);
constexpr auto kProjectSorted = sorted(PROJECT_STOP_WORDS);

}  // namespace

// The search uses the same byte order as the sort. It is case-sensitive, so "src" is found and
// "Src" is not; callers pass lower-cased text.
bool is_project_stop_word(std::string_view text) { return std::ranges::binary_search(kProjectSorted, text); }

// True for a word in either table; the project table is searched only when the general one has no
// match.
bool is_stop_word(std::string_view text) {
  return std::ranges::binary_search(kGeneralSorted, text) || is_project_stop_word(text);
}

}  // namespace sayo::deep_scan
