// The embedded asset table: the web interface's files, Brotli-compressed, keyed by URL path,
// and how a request path finds its file. Read-only data; any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace sayo::host {

struct Asset {
  std::string_view path;  // "/index.html", "/assets/index-XXXXXXXX.js"
  std::string_view mime;  // content type chosen from the file's name and content
  std::string_view brotli;  // the compressed bytes
  std::size_t size = 0;     // the uncompressed length
};

struct AssetTable {
  std::span<const Asset> files;
  // "sha256-<base64>" of each script, for a content security policy (none is configured).
  std::span<const std::string_view> script_hashes;
};

// The lookup rules of the asset scheme: the path is percent-decoded, a trailing slash removed,
// and the root means /index.html; then the path, the path with ".html", the path followed by
// "/index.html", and finally /index.html itself are tried. Null only when the table has no page.
const Asset* find_asset(const AssetTable& table, std::string_view raw_path);

struct ServedAsset {
  std::string mime;
  std::string body;
};

// find_asset, then decompression. Fails with a short text when nothing matches or the stored
// bytes do not decompress to the recorded length.
std::expected<ServedAsset, std::string> serve_asset(const AssetTable& table, std::string_view raw_path);

// Percent-decoding of a URL path; nullopt-free: invalid escapes stay as they are.
std::string percent_decode(std::string_view text);

}  // namespace sayo::host
