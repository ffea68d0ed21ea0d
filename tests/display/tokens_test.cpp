#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "display/portal.hpp"
#include "display/portal_tokens.hpp"
#include "settings/atomic_save.hpp"
#include "temp_dir.hpp"

namespace sayo::display {
namespace {

unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

TEST(PortalTokens, LiveBesideTheSettingsPrivateToTheUser) {
  test::TempDir dir;
  const auto file = portal_tokens_beside(dir.path() / "sayo" / "settings.json");
  EXPECT_EQ(file, dir.path() / "sayo" / "portal-tokens.json");
  // A temporary file left behind by an interrupted save, readable by everyone.
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(settings::temporary_path(file)) << "{}";
  ::chmod(settings::temporary_path(file).c_str(), 0644);

  PortalTokens tokens(file);
  ASSERT_TRUE(tokens.set(kRemoteDesktopRestoreToken, "restore-1"));
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(tokens.get(kRemoteDesktopRestoreToken), "restore-1");
  EXPECT_EQ(tokens.get("unknown"), std::nullopt);
  ASSERT_TRUE(tokens.set(kRemoteDesktopRestoreToken, std::nullopt));
  EXPECT_EQ(tokens.get(kRemoteDesktopRestoreToken), std::nullopt);
}

TEST(PortalTokens, ASessionTokenIsMadeOnceAndKeptAcrossRuns) {
  test::TempDir dir;
  const auto file = dir.path() / "portal-tokens.json";
  const std::string first = PortalTokens(file).get_or_create(kShortcutsSessionToken);
  EXPECT_TRUE(first.starts_with("sayo_")) << first;
  EXPECT_EQ(first.size(), 21u);
  EXPECT_EQ(PortalTokens(file).get_or_create(kShortcutsSessionToken), first);
  // Other keys are kept when one changes.
  PortalTokens(file).set(kRemoteDesktopRestoreToken, "r");
  EXPECT_EQ(PortalTokens(file).get(kShortcutsSessionToken), first);
}

TEST(PortalTokens, AnUnreadableFileCountsAsEmpty) {
  test::TempDir dir;
  const auto file = dir.path() / "portal-tokens.json";
  for (const char* text : {"not json", "[1, 2]", R"({"global_shortcuts_session_token": 7})"}) {
    std::ofstream(file) << text;
    PortalTokens tokens(file);
    EXPECT_EQ(tokens.get(kShortcutsSessionToken), std::nullopt) << text;
    const std::string made = tokens.get_or_create(kShortcutsSessionToken);
    EXPECT_EQ(tokens.get(kShortcutsSessionToken), made) << text;
  }
}

TEST(PortalToken, TokensAreFreshObjectPathElements) {
  const std::string a = Portal::new_token();
  const std::string b = Portal::new_token();
  EXPECT_NE(a, b);
  for (char c : a) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '_') << a;
}

}  // namespace
}  // namespace sayo::display
