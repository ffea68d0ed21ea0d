// The deep-link URL parser and the query's form decoding.
#include <gtest/gtest.h>

#include "auth_deep_link/url.hpp"

namespace sayo::auth_deep_link {
namespace {

struct UrlCase {
  std::string_view text;
  std::string_view scheme;
  std::optional<std::string_view> host;
  std::string_view path;
  std::optional<std::string_view> query;
  std::string_view loggable;
};

TEST(Url, ParsesTheLinksThatReachTheApplication) {
  const UrlCase cases[] = {
      {"sayo://auth/callback?code=abc", "sayo", "auth", "/callback", "code=abc", "sayo://auth/callback"},
      // The scheme is lower-cased; an opaque host keeps its case.
      {"SAYO://AUTH/callback?code=x", "sayo", "AUTH", "/callback", "code=x", "sayo://AUTH/callback"},
      {"sayo:auth/callback?code=x", "sayo", std::nullopt, "auth/callback", "code=x", "sayo:auth/callback"},
      {"sayo:/callback", "sayo", std::nullopt, "/callback", std::nullopt, "sayo:/callback"},
      {"sayo:///callback", "sayo", "", "/callback", std::nullopt, "sayo:///callback"},
      // A path that begins with an empty segment is logged so that it cannot read as a host.
      {"sayo:/.//auth/callback?code=1", "sayo", std::nullopt, "//auth/callback", "code=1", "sayo:/.//auth/callback"},
      {"sayo://auth", "sayo", "auth", "", std::nullopt, "sayo://auth"},
      {"sayo://auth?code=1", "sayo", "auth", "", "code=1", "sayo://auth"},
      // User info, query and fragment never reach the loggable form.
      {"sayo://me:pw@auth:123/callback?code=1#frag", "sayo", "auth", "/callback", "code=1", "sayo://auth:123/callback"},
      {"sayo://auth/callback#code=1", "sayo", "auth", "/callback", std::nullopt, "sayo://auth/callback"},
      // Dot segments resolve; unsafe bytes are percent-encoded.
      {"sayo://auth/x/../callback/./y", "sayo", "auth", "/callback/y", std::nullopt, "sayo://auth/callback/y"},
      {"sayo://auth/a b\"<>", "sayo", "auth", "/a%20b%22%3C%3E", std::nullopt, "sayo://auth/a%20b%22%3C%3E"},
      {"sayo://auth/caf\xC3\xA9", "sayo", "auth", "/caf%C3%A9", std::nullopt, "sayo://auth/caf%C3%A9"},
      // Surrounding blanks are dropped, tabs and line breaks removed anywhere.
      {"  sayo://auth/call\tback\n?code=1 ", "sayo", "auth", "/callback", "code=1", "sayo://auth/callback"},
      // Special schemes: lower-cased host, default port dropped, empty path is "/".
      {"HTTPS://Example.COM:443", "https", "example.com", "/", std::nullopt, "https://example.com/"},
      {"http://127.0.0.1:8080/x?y", "http", "127.0.0.1", "/x", "y", "http://127.0.0.1:8080/x"},
      {"https://[::1]/", "https", "[::1]", "/", std::nullopt, "https://[::1]/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = parse_url(c.text);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host ? std::optional<std::string>(*c.host) : std::nullopt);
    EXPECT_EQ(url->path, c.path);
    EXPECT_EQ(url->query, c.query ? std::optional<std::string>(*c.query) : std::nullopt);
    EXPECT_EQ(url->loggable(), c.loggable);
  }
}

TEST(Url, KeepsUserInfoPortAndFragmentApart) {
  auto url = parse_url("sayo://me:pw@auth:123/callback?code=1#frag");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->userinfo, "me:pw");
  EXPECT_EQ(url->port, 123);
  EXPECT_EQ(url->fragment, "frag");
}

TEST(Url, RefusesWhatIsNotAnAbsoluteUrl) {
  const std::string_view cases[] = {
      "",
      "   ",
      "auth/callback?code=1",   // no scheme
      "/callback",
      "1sayo://auth/callback",  // a scheme begins with a letter
      "sa yo://auth/callback",
      "sayo//auth/callback",
      "sayo://au th/callback",  // forbidden host characters
      "sayo://au|th/callback",
      "sayo://auth:99999/callback",  // port out of range
      "sayo://auth:12a/callback",
      "sayo://@/callback",   // credentials without a host
      "sayo://:80/callback",  // port without a host
      "sayo://[::1/callback",
      "sayo://[not-ip]/callback",
      "https://",
      "https://exa mple.com/",
      "sayo://auth/\xFF",  // not UTF-8
  };
  for (auto text : cases) EXPECT_FALSE(parse_url(text)) << text;
}

TEST(Url, FormDecodesTheQuery) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(form_decode(""), Pairs{});
  EXPECT_EQ(form_decode("code=a%2Fb+c&code=2&&error"),
            (Pairs{{"code", "a/b c"}, {"code", "2"}, {"error", ""}}));
  EXPECT_EQ(form_decode("a=b=c&%63ode=x"), (Pairs{{"a", "b=c"}, {"code", "x"}}));
  EXPECT_EQ(form_decode("x=%zz%4"), (Pairs{{"x", "%zz%4"}}));  // broken escapes stay
  EXPECT_EQ(form_decode("x=%FF%C3%A9"), (Pairs{{"x", "\xEF\xBF\xBD\xC3\xA9"}}));  // invalid UTF-8 replaced
  EXPECT_EQ(form_decode("x=%2B+"), (Pairs{{"x", "+ "}}));
}

}  // namespace
}  // namespace sayo::auth_deep_link
