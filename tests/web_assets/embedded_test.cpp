// The embedded web build: the page as served, every file it names present, fonts self-hosted,
// every entry intact.
#include <gtest/gtest.h>

#include <regex>

#include "web_assets/web_assets.hpp"

namespace sayo::test {
namespace {

const host::AssetTable& table() { return web_assets::embedded_assets(); }

// Serves each entry by its own path and compares the body with the length and type stored in the
// table.
TEST(EmbeddedAssets, EveryEntryDecompressesToItsLength) {
  // With an empty table the loop below would check nothing and still pass.
  ASSERT_FALSE(table().files.empty());
  std::size_t scripts = 0;
  for (const auto& asset : table().files) {
    SCOPED_TRACE(std::string(asset.path));
    auto served = host::serve_asset(table(), asset.path);
    ASSERT_TRUE(served) << served.error();
    EXPECT_EQ(served->body.size(), asset.size);
    EXPECT_EQ(served->mime, asset.mime);
    if (asset.path.ends_with(".js")) ++scripts;
    // Other files need a name ending in a dash and eight characters before the extension:
    // /assets/index-Ab3_x9Zk.js matches, /assets/index.js does not. The page and the icons keep
    // fixed names.
    if (asset.path != "/index.html" && !asset.path.starts_with("/favicon.")) {
      EXPECT_TRUE(std::regex_match(std::string(asset.path), std::regex("/assets/[A-Za-z0-9._-]+-[A-Za-z0-9_-]{8}\\.[a-z0-9]+")));
    }
  }
  // Compares counts only: two .js entries need two hashes.
  EXPECT_EQ(table().script_hashes.size(), scripts);
  for (auto [path, mime] : {std::pair{"/favicon.ico", "image/x-icon"}, std::pair{"/favicon.png", "image/png"}}) {
    const host::Asset* icon = host::find_asset(table(), path);
    ASSERT_NE(icon, nullptr);
    // A lookup can fall back to the page, so a non-null result alone does not prove that the icon
    // is in the table.
    EXPECT_EQ(icon->path, path);
    EXPECT_EQ(icon->mime, mime);
  }
  for (auto hash : table().script_hashes) EXPECT_TRUE(hash.starts_with("sha256-")) << hash;
}

TEST(EmbeddedAssets, ThePageLoadsItsEntryScriptAndStylesheetFromTheTable) {
  auto page = host::serve_asset(table(), "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->mime, "text/html");
  const std::string& html = page->body;
  EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(html.find("viewport-fit=cover"), std::string::npos);
  EXPECT_NE(html.find("<meta name=\"theme-color\" content=\"#E6E8E9\""), std::string::npos);
  EXPECT_NE(html.find("<title>Sayo</title>"), std::string::npos);
  EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);
  // Unlike the checks above, this one needs the text to be absent from the page.
  EXPECT_EQ(html.find("Content-Security-Policy"), std::string::npos);

  // The matches hold iterators into `html`, which refers to page->body, so `page` must stay alive
  // and unchanged while they are used.
  std::smatch script;
  // The pattern fixes the order of the attributes as well as their values; group 1 is the path
  // looked up below.
  ASSERT_TRUE(std::regex_search(html, script, std::regex("<script type=\"module\" crossorigin src=\"([^\"]+)\"")));
  std::smatch style;
  ASSERT_TRUE(std::regex_search(html, style, std::regex("<link rel=\"stylesheet\" crossorigin href=\"([^\"]+)\"")));
  // Position 0 is where the whole match starts, so the script tag must come before the stylesheet
  // link.
  EXPECT_LT(script.position(0), style.position(0));
  for (const auto& [path, mime] : {std::pair{script[1].str(), "text/javascript"}, std::pair{style[1].str(), "text/css"}}) {
    const host::Asset* asset = host::find_asset(table(), path);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->path, path) << "fell back to the page";
    EXPECT_EQ(asset->mime, mime);
  }
}

TEST(EmbeddedAssets, FontsAreSelfHostedInBothFormats) {
  std::size_t woff2 = 0;
  std::size_t woff = 0;
  for (const auto& asset : table().files) {
    // A name ending in .woff2 does not end in .woff, so no file counts twice.
    if (asset.path.ends_with(".woff2")) ++woff2;
    else if (asset.path.ends_with(".woff")) ++woff;
  }
  // Archivo 400-700 in three subsets, Spline Sans Mono 400-500 in two.
  EXPECT_EQ(woff2, 16u);
  // Four weights in three subsets make 12, and two weights in two subsets make 4: 16 files in each
  // format.
  EXPECT_EQ(woff, 16u);
  for (const auto& asset : table().files) {
    if (!asset.path.ends_with(".css")) continue;
    auto css = host::serve_asset(table(), asset.path);
    ASSERT_TRUE(css);
    // This prefix covers both http and https addresses; the next check covers those that leave out
    // the scheme.
    EXPECT_EQ(css->body.find("url(http"), std::string::npos) << "a font from the network";
    EXPECT_EQ(css->body.find("url(//"), std::string::npos);
  }
}

}  // namespace
}  // namespace sayo::test
