// Lines and the identifier lexer of the deep scan.
#include "deep_scan/code_scan.hpp"

namespace sayo::deep_scan {

namespace {

bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The lexer's state carried from one line to the next.
struct Carry {
  std::string_view triple;  // the delimiter of an open triple-quoted string, or empty
  bool block_comment = false;
};

// Scans one line from `pos`, appending identifiers and updating what carries to the next line.
void scan_line(std::string_view line, std::size_t pos, Carry& carry, std::vector<std::string_view>& out) {
  std::size_t ident_start = std::string_view::npos;
  auto emit = [&](std::size_t end) {
    if (ident_start != std::string_view::npos) out.push_back(line.substr(ident_start, end - ident_start));
    ident_start = std::string_view::npos;
  };
  char quote = 0;  // the quote byte of an open single-line string
  while (pos < line.size()) {
    const char c = line[pos];
    if (quote != 0) {
      if (c == '\\') {
        pos += 2;
      } else {
        if (c == quote) quote = 0;
        ++pos;
      }
      continue;
    }
    if (c == '"' || c == '\'' || c == '`') {
      emit(pos);
      const std::string_view rest = line.substr(pos);
      if (rest.starts_with(R"(""")") || rest.starts_with("'''")) {
        const std::string_view delimiter = rest.substr(0, 3);
        const std::size_t close = line.find(delimiter, pos + 3);
        if (close == std::string_view::npos) {
          carry.triple = delimiter;
          return;
        }
        pos = close + 3;
        continue;
      }
      quote = c;
      ++pos;
      continue;
    }
    if (c == '#' || line.substr(pos).starts_with("//")) {
      emit(pos);
      return;
    }
    if (line.substr(pos).starts_with("/*")) {
      emit(pos);
      const std::size_t close = line.find("*/", pos + 2);
      if (close == std::string_view::npos) {
        carry.block_comment = true;
        return;
      }
      pos = close + 2;
      continue;
    }
    if (is_ident_start(c)) {
      if (ident_start == std::string_view::npos) ident_start = pos;
    } else if (!is_digit(c)) {
      emit(pos);  // every other byte, those of non-ASCII characters included, ends an identifier
    }
    ++pos;
  }
  emit(line.size());
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (next != end && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = next;
  }
  return lines;
}

std::vector<std::string_view> lex_identifiers(std::string_view text) {
  std::vector<std::string_view> identifiers;
  Carry carry;
  for (std::string_view line : split_lines(text)) {
    std::size_t pos = 0;
    if (!carry.triple.empty()) {
      const std::size_t close = line.find(carry.triple);
      if (close == std::string_view::npos) continue;
      carry.triple = {};
      pos = close + 3;
    } else if (carry.block_comment) {
      const std::size_t close = line.find("*/");
      if (close == std::string_view::npos) continue;
      carry.block_comment = false;
      pos = close + 2;
    }
    scan_line(line, pos, carry, identifiers);
  }
  return identifiers;
}

}  // namespace sayo::deep_scan
