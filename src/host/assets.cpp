/*
 * Finds the embedded file for a request path and unpacks it into memory. serve_asset() calls
 * find_asset(), which decodes the path and tries several spellings of it, then checks the Brotli
 * output against the recorded size.
 */
#include "host/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace sayo::host {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const Asset* exact(const AssetTable& table, std::string_view path) {
  auto it = std::find_if(table.files.begin(), table.files.end(), [&](const Asset& a) { return a.path == path; });
  return it == table.files.end() ? nullptr : &*it;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie within the text. "%41" becomes 4 * 16 + 1 = 65, "A"; a cut-off "%4" is
    // copied as it is. Output is not decoded again, so "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

const Asset* find_asset(const AssetTable& table, std::string_view raw_path) {
  std::string path = percent_decode(raw_path);
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path == "/") path = "/index.html";
  // For "settings/" the tries are "/settings", "/settings.html" and "/settings/index.html". The
  // last resort answers unknown paths with the main page rather than an error.
  if (auto* a = exact(table, path)) return a;
  if (auto* a = exact(table, path + ".html")) return a;
  if (auto* a = exact(table, path + "/index.html")) return a;
  return exact(table, "/index.html");
}

std::expected<ServedAsset, std::string> serve_asset(const AssetTable& table, std::string_view raw_path) {
  const Asset* asset = find_asset(table, raw_path);
  if (!asset) return std::unexpected(std::string("no page in the asset table"));
  std::string body(asset->size, '\0');
  // Goes in as the room available and comes back as the bytes written. Longer data fails for lack
  // of room; shorter data is caught by the comparison.
  std::size_t decoded = body.size();
  auto status = BrotliDecoderDecompress(asset->brotli.size(), reinterpret_cast<const std::uint8_t*>(asset->brotli.data()),
                                        &decoded, reinterpret_cast<std::uint8_t*>(body.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset->size) {
    return std::unexpected("corrupt asset " + std::string(asset->path));
  }
  return ServedAsset{std::string(asset->mime), std::move(body)};
}

}  // namespace sayo::host
