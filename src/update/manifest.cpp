// The version manifest's reader and the version comparison.
//
// The strict JSON reader refuses a repeated key anywhere, but the manifest keeps the later of
// two platforms of one name, so the text is first read into a tree that keeps every member.
#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <vector>

#include "update/update.hpp"

namespace sayo::update {
namespace {

using json::Json;

// A member of an object node. Not a std::pair: pair<string, Node> inside Node itself is a
// circular instantiation that clang refuses.
struct Member;

// One JSON value. Only the field that matches the kind is filled: scalar, members or items.
// Members stay in a list in document order, repeated keys included, so each reader can decide
// whether a repeat is an error or the later one wins.
struct Node {
  enum class Kind : std::uint8_t { scalar, object, array } kind = Kind::scalar;
  Json scalar;
  std::vector<Member> members;
  std::vector<Node> items;

  // A stand-in value for error texts ("map", "sequence", "string \"x\"" ...).
  Json sample() const {
    if (kind == Kind::object) return Json::object();
    if (kind == Kind::array) return Json::array();
    return scalar;
  }
};

struct Member {
  std::string key;
  Node value;
};

// The limit on containers open at once: the 128th nested bracket is accepted and the 129th
// refused. It also bounds the recursion when a Node tree is destroyed.
constexpr std::size_t kMaxDepth = 128;

// Builds the Node tree from the parser's events. A callback that returns false stops the parse;
// open() and parse_error() leave the reason in error for read_tree.
class TreeBuilder final : public nlohmann::json_sax<Json> {
 public:
  Node root;
  std::string error;

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Node::Kind::object); }
  bool key(string_t& k) override {
    // Kept until the value arrives, when place() moves it into the member. A nested object can
    // reuse key_ because the outer key was already consumed when that object was opened.
    key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Node::Kind::array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = json::exception_text(ex);
    return false;
  }

 private:
  // Where the next value goes: the root, or the open container on top of the stack. Only the
  // top container grows, so pointers to the open ones stay valid.
  Node* place(Node node) {
    // For {"a":[1,2]} the object becomes the root and is pushed; the key a waits in key_; the
    // array is added as a member and pushed; 1 and 2 go into its items; the two closes then empty
    // the stack. A vector may reallocate when it grows, but the top container's children are all
    // closed by then, so no pointer on the stack refers to them.
    if (stack_.empty()) {
      root = std::move(node);
      return &root;
    }
    Node* top = stack_.back();
    if (top->kind == Node::Kind::object) {
      top->members.push_back(Member{std::move(key_), std::move(node)});
      return &top->members.back().value;
    }
    top->items.push_back(std::move(node));
    return &top->items.back();
  }
  bool put(Json value) {
    place(Node{Node::Kind::scalar, std::move(value), {}, {}});
    return true;
  }
  bool open(Node::Kind kind) {
    if (stack_.size() >= kMaxDepth) {
      error = "recursion limit exceeded";
      return false;
    }
    // The node is placed before it is filled, and the pointer to its final position is pushed.
    // Pushing the address of a local node would leave later values in a copy that is thrown away.
    stack_.push_back(place(Node{kind, Json(), {}, {}}));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  std::vector<Node*> stack_;
  std::string key_;
};

std::expected<Node, std::string> read_tree(std::string_view text) {
  TreeBuilder builder;
  // The whole text has to be one JSON value: anything but whitespace after it makes the parse
  // fail.
  if (Json::sax_parse(text.begin(), text.end(), &builder)) return std::move(builder.root);
  // Syntax errors read as the strict reader words them, with line and column; it stops at a
  // repeated key first, and then the parser's own text stands.
  auto strict = json::parse_strict(text);
  // The text is parsed a second time only on failure. When the strict reader accepts it or stops
  // at a repeated key, its result does not explain this failure, so the builder's error is used,
  // such as the nesting limit.
  if (!strict && !strict.error().starts_with("duplicate field")) return std::unexpected(strict.error());
  return std::unexpected(builder.error);
}

std::expected<std::string, std::string> read_string(const Node& node) {
  if (node.kind != Node::Kind::scalar || !node.scalar.is_string())
    return std::unexpected(json::invalid_type(node.sample(), "a string"));
  return node.scalar.get<std::string>();
}

// Two layers of absence: an error means a wrong type, while an empty optional inside a success
// means an explicit null.
std::expected<std::optional<std::string>, std::string> read_optional_string(const Node& node) {
  if (node.kind == Node::Kind::scalar && node.scalar.is_null()) return std::optional<std::string>();
  auto text = read_string(node);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

std::expected<PlatformEntry, std::string> read_entry(const Node& node) {
  PlatformEntry entry;
  if (node.kind == Node::Kind::array) {
    if (node.items.size() != 3) return std::unexpected(invalid_length(node.items.size(), "struct PlatformEntry with 3 elements"));
    auto version = read_string(node.items[0]);
    if (!version) return std::unexpected(version.error());
    auto released = read_optional_string(node.items[1]);
    if (!released) return std::unexpected(released.error());
    auto url = read_string(node.items[2]);
    if (!url) return std::unexpected(url.error());
    return PlatformEntry{std::move(*version), std::move(*released), std::move(*url)};
  }
  if (node.kind != Node::Kind::object) return std::unexpected(json::invalid_type(node.sample(), "struct PlatformEntry"));
  bool has_version = false, has_released = false, has_url = false;
  // Unknown keys are skipped, so a manifest may gain fields without breaking this reader. A
  // repeated known key is an error here, unlike a repeated platform name.
  for (const auto& [key, value] : node.members) {
    if (key == "version") {
      if (has_version) return std::unexpected(duplicate_field(key));
      auto v = read_string(value);
      if (!v) return std::unexpected(v.error());
      entry.version = std::move(*v);
      has_version = true;
    } else if (key == "released_at") {
      if (has_released) return std::unexpected(duplicate_field(key));
      auto v = read_optional_string(value);
      if (!v) return std::unexpected(v.error());
      entry.released_at = std::move(*v);
      has_released = true;
    } else if (key == "download_url") {
      if (has_url) return std::unexpected(duplicate_field(key));
      auto v = read_string(value);
      if (!v) return std::unexpected(v.error());
      entry.download_url = std::move(*v);
      has_url = true;
    }
  }
  // Only version and download_url are required; an absent released_at stays empty, just as a null
  // one does. An empty string passes, since only presence and type are checked.
  if (!has_version) return std::unexpected(json::missing_field("version"));
  if (!has_url) return std::unexpected(json::missing_field("download_url"));
  return entry;
}

std::expected<VersionManifest, std::string> read_platforms(const Node& node) {
  if (node.kind != Node::Kind::object) return std::unexpected(json::invalid_type(node.sample(), "a map"));
  VersionManifest manifest;
  for (const auto& [name, value] : node.members) {
    // Each entry is checked, including those of other platforms and those a later duplicate will
    // replace, so one malformed entry rejects the whole manifest.
    auto entry = read_entry(value);
    if (!entry) return std::unexpected(std::move(entry.error()));
    manifest.platforms.insert_or_assign(name, std::move(*entry));  // the later of two names wins
  }
  return manifest;
}

// The manifest too may be an object or an array holding just the platforms map. An empty array and
// an object without platforms both give an empty manifest, but a platforms value of null is a type
// error.
std::expected<VersionManifest, std::string> read_manifest(const Node& node) {
  if (node.kind == Node::Kind::array) {
    if (node.items.empty()) return VersionManifest{};
    if (node.items.size() > 1) return std::unexpected(invalid_length(node.items.size(), "struct VersionManifest with 1 element"));
    return read_platforms(node.items[0]);
  }
  if (node.kind != Node::Kind::object) return std::unexpected(json::invalid_type(node.sample(), "struct VersionManifest"));
  const Node* platforms = nullptr;
  for (const auto& [key, value] : node.members) {
    // The loop goes on after a match so that a second platforms key is noticed.
    if (key != "platforms") continue;
    if (platforms) return std::unexpected(duplicate_field(key));
    platforms = &value;
  }
  if (!platforms) return VersionManifest{};
  return read_platforms(*platforms);
}

// ---- versions ----

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point of the UTF-8 sequence text[at, at+len); 0xFFFFFFFF when malformed.
char32_t decode_at(std::string_view text, std::size_t at, std::size_t len) {
  const auto b0 = static_cast<unsigned char>(text[at]);
  if (len == 1) return b0 < 0x80 ? b0 : 0xFFFFFFFF;
  // The mask removes the length bits of the lead byte and each later byte adds six bits. For E3 80
  // 80 the mask is 0x0F, leaving 3, and two shifts by six give 0x3000, the ideographic space.
  char32_t cp = b0 & (0xFF >> (len + 1));
  for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  return cp;
}

std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  // A stray continuation byte or an invalid lead counts as one byte. decode_at turns that into
  // 0xFFFFFFFF, which is no space, so trimming from the front stops there.
  return 1;
}

std::string_view trim_unicode(std::string_view s) {
  while (!s.empty()) {
    // Capped at the bytes left, so a sequence cut off at the end of the text is not read past its
    // end.
    const std::size_t len = std::min(sequence_length(static_cast<unsigned char>(s.front())), s.size());
    if (!is_unicode_space(decode_at(s, 0, len))) break;
    s.remove_prefix(len);
  }
  while (!s.empty()) {
    // From the back the lead byte is not known yet, so the loop steps over continuation bytes, at
    // most four bytes in all, until it finds where the last character starts.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) --start;
    if (!is_unicode_space(decode_at(s, start, s.size() - start))) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

// Reduces a version to three numbers and does not fail: a missing, non-numeric or too large part
// counts as 0. "v1.4.2-beta.1" gives 1, 4, 2; "2" gives 2, 0, 0; "1.x.3" gives 1, 0, 3. Text after
// the third part is ignored.
std::array<std::uint32_t, 3> version_parts(std::string_view text) {
  std::string_view s = trim_unicode(text);
  while (s.starts_with('v')) s.remove_prefix(1);
  std::array<std::uint32_t, 3> parts{0, 0, 0};
  for (std::size_t index = 0; index < 3; ++index) {
    // A hyphen or plus separates parts just as a dot does, so "1.2-3" gives 1, 2, 3 and "1-beta.2"
    // gives 1, 0, 2.
    const std::size_t end = s.find_first_of(".-+");
    const std::string_view piece = s.substr(0, end);
    std::uint32_t value = 0;
    // The check for digits only keeps from_chars from accepting the leading digits of a piece such
    // as "2rc1", which counts as 0 instead.
    const bool digits = !piece.empty() && piece.find_first_not_of("0123456789") == std::string_view::npos;
    if (digits) {
      auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
      // 4294967296 does not fit in 32 bits, so that part becomes 0.
      if (ec != std::errc() || ptr != piece.data() + piece.size()) value = 0;
    }
    parts[index] = value;
    if (end == std::string_view::npos) break;
    s.remove_prefix(end + 1);
  }
  return parts;
}

}  // namespace

std::expected<VersionManifest, std::string> decode_manifest(std::string_view text) {
  auto tree = read_tree(text);
  if (!tree) return std::unexpected(std::move(tree.error()));
  return read_manifest(*tree);
}

// Arrays compare from the first part on, as numbers: 1.10.0 is newer than 1.9.9. Equal parts give
// false, so 1.4.2 does not count as newer than 1.4.2-beta, nor the other way round.
bool is_newer(std::string_view a, std::string_view b) { return version_parts(a) > version_parts(b); }

json::OrderedJson UpdateInfo::to_json() const {
  // An absent value is written as null and its key is kept, so the reader of this object finds the
  // same six keys whether or not an update exists.
  auto nullable = [](const std::optional<std::string>& v) { return v ? json::OrderedJson(*v) : json::OrderedJson(nullptr); };
  json::OrderedJson out = json::OrderedJson::object();
  out["current_version"] = current_version;
  out["available"] = available;
  out["latest_version"] = nullable(latest_version);
  out["download_url"] = nullable(download_url);
  out["released_at"] = nullable(released_at);
  out["platform"] = platform;
  return out;
}

}  // namespace sayo::update
