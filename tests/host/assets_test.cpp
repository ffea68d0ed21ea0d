// The asset scheme's lookup and fallback rules, over a small table made here.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "host/assets.hpp"

namespace sayo::test {
namespace {

std::string pack(std::string_view text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

struct Fixture {
  std::vector<std::string> packed;
  std::vector<host::Asset> files;
  host::AssetTable table() const { return host::AssetTable{files, {}}; }
};

Fixture fixture() {
  Fixture f;
  const std::pair<const char*, const char*> files[] = {
      {"/index.html", "page"},      {"/assets/index-AbCdEf12.js", "script"}, {"/about.html", "about"},
      {"/docs/index.html", "docs"}, {"/a b.txt", "spaced"},                  {"/empty.txt", ""},
  };
  f.packed.reserve(std::size(files));
  for (auto [path, body] : files) f.packed.push_back(pack(body));
  for (std::size_t i = 0; i < std::size(files); ++i) {
    f.files.push_back(host::Asset{files[i].first, "text/plain", f.packed[i], std::string_view(files[i].second).size()});
  }
  return f;
}

TEST(Assets, LookupFollowsTheFallbackOrder) {
  auto f = fixture();
  struct Case {
    const char* request;
    const char* body;
  };
  const Case cases[] = {
      {"/", "page"},
      {"", "page"},
      {"/index.html", "page"},
      {"/assets/index-AbCdEf12.js", "script"},
      {"/about", "about"},
      {"/about/", "about"},
      {"/docs", "docs"},
      {"/docs/", "docs"},
      {"/a%20b.txt", "spaced"},
      {"/settings", "page"},
      {"/assets/missing.js", "page"},
      {"/ASSETS/index-AbCdEf12.js", "page"},
      {"/empty.txt", ""},
      {"/bad%zzescape", "page"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto served = host::serve_asset(f.table(), c.request);
    ASSERT_TRUE(served) << served.error();
    EXPECT_EQ(served->body, c.body);
  }
}

TEST(Assets, CorruptOrMissingDataIsAnErrorNotAPage) {
  auto f = fixture();
  f.files[0].size += 1;  // the recorded length no longer matches
  EXPECT_FALSE(host::serve_asset(f.table(), "/"));
  EXPECT_FALSE(host::serve_asset(host::AssetTable{}, "/"));
}

}  // namespace
}  // namespace sayo::test
