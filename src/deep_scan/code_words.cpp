// The constant word tables of the deep scan.
#include <algorithm>

#include "deep_scan/deep_scan.hpp"

namespace sayo::deep_scan {

// Membership is all that matters, so every word stands once.
constexpr std::array<std::string_view, 499> CODE_KEYWORDS{
    "abstract", "async", "await", "boolean", "bool", "break", "byte", "case", "catch", "char",
    "class", "const", "continue", "constructor", "debugger", "declare", "default", "defer",
    "delete", "double", "dyn", "elif", "else", "enum", "except", "export", "extends", "extern",
    "false", "final", "finally", "float", "for", "foreach", "from", "func", "function", "global",
    "goto", "implements", "import", "impl", "instanceof", "int", "interface", "internal", "isize",
    "lambda", "let", "long", "loop", "macro", "match", "mod", "mut", "namespace", "native", "new",
    "nil", "none", "nonlocal", "null", "object", "override", "package", "pass", "private",
    "protected", "pub", "public", "raise", "readonly", "ref", "require", "return", "sealed", "self",
    "short", "signed", "static", "string", "struct", "super", "switch", "synchronized", "this",
    "throw", "throws", "trait", "transient", "true", "try", "type", "typedef", "typeof",
    "undefined", "union", "unsafe", "unsigned", "usize", "var", "virtual", "void", "volatile",
    "where", "while", "with", "yield", "u8", "u16", "u32", "u64", "u128", "i8", "i16", "i32", "i64",
    "i128", "f32", "f64", "str", "vec", "box", "arc", "rc", "option", "result", "some", "err",
    "unwrap", "expect", "clone", "into", "iter", "collect", "derive", "cfg", "println", "format",
    "echo", "print", "printf", "sprintf", "strict", "fn", "args", "kwargs", "argv", "param",
    "params", "arg", "callback", "handler", "handlers", "ctx", "context", "req", "res", "request",
    "response", "props", "state", "hook", "hooks", "http", "https", "uri", "exports", "process",
    "window", "document", "console", "debug", "info", "warn", "warning", "trace", "path", "dir",
    "timestamp", "email", "password", "token", "tokens", "auth", "login", "logout", "session",
    "cookie", "header", "headers", "body", "query", "route", "routes", "router", "middleware",
    "schema", "table", "column", "columns", "sql", "select", "insert", "order", "limit", "offset",
    "count", "avg", "per", "total", "code", "message", "label", "title", "description", "content",
    "icon", "button", "form", "field", "fields", "click", "submit", "event", "emit", "listen",
    "listener", "subscribe", "unsubscribe", "val", "num", "arr", "obj", "method", "template",
    "typename", "elem", "element", "attr", "attrs", "attribute", "attributes", "prop", "refs",
    "idx", "len", "length", "size", "width", "height", "color", "colour", "style", "styles",
    "classes", "children", "child", "parent", "node", "nodes", "tree", "root", "prev", "current",
    "temp", "tmp", "buf", "buffer", "stream", "reader", "writer", "read", "write", "send", "recv",
    "receive", "fetch", "load", "save", "store", "cache", "init", "setup", "teardown", "before",
    "after", "each", "describe", "assert", "should", "mock", "stub", "spy", "fixture", "factory",
    "seed", "seeder", "migrate", "rollback", "up", "down", "sync", "promise", "future", "task",
    "thread", "worker", "job", "queue", "cron", "env", "envs", "dev", "prod", "local", "remote",
    "origin", "upstream", "master", "main", "nan", "infinity", "min", "max", "abs", "floor", "ceil",
    "round", "sort", "filter", "reduce", "find", "includes", "indexof", "slice", "splice", "join",
    "split", "trim", "replace", "concat", "push", "pop", "shift", "unshift", "keys", "entries",
    "assign", "freeze", "parse", "stringify", "encode", "decode", "hash", "salt", "uuid", "guid",
    "utc", "iso", "unix", "epoch", "ms", "sec", "secs", "millis", "nanos", "react", "reactdom",
    "dom", "jsx", "tsx", "usestate", "useeffect", "useref", "usememo", "usecallback", "usecontext",
    "usereducer", "typescript", "javascript", "eslint", "prettier", "vite", "webpack", "babel",
    "jest", "vitest", "mocha", "chai", "cypress", "playwright", "axios", "lodash", "moment",
    "dayjs", "express", "koa", "fastify", "nest", "nestjs", "next", "nextjs", "nuxt", "vue",
    "svelte", "angular", "tailwind", "bootstrap", "laravel", "illuminate", "eloquent", "blade",
    "artisan", "facade", "facades", "symfony", "composer", "psr", "phpunit", "pest", "django",
    "flask", "fastapi", "pydantic", "sqlalchemy", "pytest", "numpy", "pandas", "torch",
    "tensorflow", "rails", "activerecord", "rspec", "spring", "springboot", "hibernate", "junit",
    "gradle", "maven", "rustc", "cargo", "clippy", "tokio", "serde", "anyhow", "thiserror", "tauri",
    "wasm", "dotnet", "aspnet", "linq", "nuget", "xunit", "gin", "gorm", "cobra", "viper", "docker",
    "kubernetes", "k8s", "helm", "terraform", "ansible", "github", "gitlab", "bitbucket", "npm",
    "pnpm", "yarn", "pip", "poetry", "conda", "brew", "apt", "aws", "gcp", "azure", "s3", "ec2",
    "stripe", "sentry", "redis", "postgres", "postgresql", "mysql", "sqlite", "mongodb", "mongo",
    "graphql", "grpc", "rest", "oauth", "jwt", "saml", "openid", "oidc", "webhook", "webhooks",
};

// The header declares this table extern, which gives it external linkage although it is constexpr,
// and the size must match the one declared there. Some words also stand in CODE_KEYWORDS
// ("delete", "from", "for", "with", "per", "should"). That is fine, because each table is searched
// on its own and a word may pass both tests.
constexpr std::array<std::string_view, 39> FILLER_WORDS{
    "get", "set", "has", "is", "are", "was", "can", "should", "add", "remove", "create", "update",
    "delete", "make", "build", "use", "apply", "call", "run", "handle", "check", "by", "to", "from",
    "with", "of", "on", "at", "or", "and", "for", "in", "as", "into", "the", "all", "any", "via",
    "per",
};

// An array with too few initialisers still compiles, its last elements being empty views, so the
// size alone proves nothing. A lost comma shows the effect: "get" "set" joins into one literal
// "getset", the list is one short, and the empty last element stops the build here. Left in, that
// element would make the lookup answer true for an empty word. Too many words are a compile error
// already; a duplicate passes unnoticed and does not change a lookup's answer.
static_assert(std::ranges::none_of(CODE_KEYWORDS, [](std::string_view w) { return w.empty(); }),
              "CODE_KEYWORDS has fewer words than its size");
// A new filler word needs 39 raised here and in the header, or the compiler refuses the extra
// initialiser; raising it without adding a word fails this check.
static_assert(std::ranges::none_of(FILLER_WORDS, [](std::string_view w) { return w.empty(); }),
              "FILLER_WORDS has fewer words than its size");

namespace {

// Takes the array by value, so the sort works on a copy and the public table keeps its written
// order. N is deduced, which lets one function serve both table sizes.
template <std::size_t N>
constexpr std::array<std::string_view, N> sorted(std::array<std::string_view, N> words) {
  // Order is by bytes, so digits come before letters and "i128", "i16", "i32", "i64", "i8" end up
  // in that sequence. The binary searches below compare with the same default order; a custom
  // comparison here would have to be given to them too.
  std::ranges::sort(words);
  return words;
}

// The lookup needs this copy because the written table is not in order ("boolean" stands before
// "bool"), and a binary search over it could miss words that are present. It is computed at
// compile time, so there is no start-up order or locking to consider. Only the views are copied;
// the characters stay in the string literals, which live as long as the program.
constexpr auto kKeywordsSorted = sorted(CODE_KEYWORDS);
// Must stay below FILLER_WORDS and sorted(), since a constant initialiser can use only what is
// already defined.
constexpr auto kFillerSorted = sorted(FILLER_WORDS);

}  // namespace

// The match is exact, so callers pass lower-case text: "async" is found, "Async" is not. Names of
// several humps are stored joined, as in "usestate". candidate() asks this last, after its length
// and letter rules, so "s3" (two characters) and "i16" (one letter) are refused before they get
// here, while "k8s" is refused by this lookup. A search takes about ten comparisons.
bool is_code_keyword(std::string_view word) { return std::ranges::binary_search(kKeywordsSorted, word); }

// Also exact and lower-case only. The answer is independent of is_code_keyword: "get" is a filler
// word but no keyword, "delete" is both. An empty word gives false.
bool is_filler_word(std::string_view word) { return std::ranges::binary_search(kFillerSorted, word); }

}  // namespace sayo::deep_scan
