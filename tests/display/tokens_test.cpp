/*
 * Tests the store that keeps portal tokens in a JSON file beside the settings, and the random
 * tokens of Portal. The PortalTokens tests each work in a fresh temporary directory and reach the
 * store through PortalTokens::at, some of them several times for one file, so that what one
 * pointer wrote must be found through another.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>
#include <vector>

#include "display/portal.hpp"
#include "display/portal_tokens.hpp"
#include "settings/atomic_save.hpp"
#include "temp_dir.hpp"

namespace sayo::display {
namespace {

// Returns the permission bits alone. A failed stat gives 0, which differs from the expected 0600,
// so a missing file fails the check.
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

  auto tokens = PortalTokens::at(file);
  ASSERT_TRUE(tokens->set(kRemoteDesktopRestoreToken, "restore-1"));
  // The leftover temporary file was 0644; a save that reused it without tightening its mode would
  // show here.
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(tokens->get(kRemoteDesktopRestoreToken), "restore-1");
  EXPECT_EQ(tokens->get("unknown"), std::nullopt);
  // Setting nullopt removes the key, and get then answers as it does for a key that was not
  // stored.
  ASSERT_TRUE(tokens->set(kRemoteDesktopRestoreToken, std::nullopt));
  EXPECT_EQ(tokens->get(kRemoteDesktopRestoreToken), std::nullopt);
}

TEST(PortalTokens, ASessionTokenIsMadeOnceAndKeptAcrossRuns) {
  test::TempDir dir;
  const auto file = dir.path() / "portal-tokens.json";
  const std::string first = PortalTokens::at(file)->get_or_create(kShortcutsSessionToken);
  EXPECT_TRUE(first.starts_with("sayo_")) << first;
  // Five characters of prefix and sixteen more.
  EXPECT_EQ(first.size(), 21u);
  // The first pointer was dropped at the end of its statement, yet the same token must come back
  // instead of a new one.
  EXPECT_EQ(PortalTokens::at(file)->get_or_create(kShortcutsSessionToken), first);
  // Other keys are kept when one changes.
  PortalTokens::at(file)->set(kRemoteDesktopRestoreToken, "r");
  EXPECT_EQ(PortalTokens::at(file)->get(kShortcutsSessionToken), first);
}

TEST(PortalTokens, AnUnreadableFileCountsAsEmpty) {
  test::TempDir dir;
  const auto file = dir.path() / "portal-tokens.json";
  // Text that does not parse, an array where an object belongs, and a number where the token
  // string belongs.
  for (const char* text : {"not json", "[1, 2]", R"({"global_shortcuts_session_token": 7})"}) {
    // Opening truncates what the previous round saved, and the temporary stream closes at the
    // semicolon, so the text is in the file before the store is opened.
    std::ofstream(file) << text;
    auto tokens = PortalTokens::at(file);
    EXPECT_EQ(tokens->get(kShortcutsSessionToken), std::nullopt) << text;
    const std::string made = tokens->get_or_create(kShortcutsSessionToken);
    EXPECT_EQ(tokens->get(kShortcutsSessionToken), made) << text;
  }
}

// The hotkey keeps its session token and the typist its restore token in the one file, each
// from threads of its own: neither may lose what the other wrote.
TEST(PortalTokens, TwoUsersOfTheFileKeepEachOthersKeys) {
  test::TempDir dir;
  const auto file = dir.path() / "portal-tokens.json";
  auto hotkey = PortalTokens::at(file);
  // The same file spelled with an extra "." component: the two paths differ as text but must still
  // share their keys.
  auto typist = PortalTokens::at(dir.path() / "." / "portal-tokens.json");
  constexpr int kEach = 60;
  auto write = [](std::shared_ptr<PortalTokens> tokens, std::string prefix) {
    for (int i = 0; i < kEach; ++i) ASSERT_TRUE(tokens->set(prefix + std::to_string(i), "v"));
  };
  std::thread a(write, hotkey, "hotkey_");
  std::thread b(write, typist, "typist_");
  a.join();
  b.join();
  std::vector<std::string> lost;
  for (const char* prefix : {"hotkey_", "typist_"}) {
    for (int i = 0; i < kEach; ++i) {
      // All 120 keys are read through one pointer, so it must also see what the other one wrote.
      if (!hotkey->get(prefix + std::to_string(i))) lost.push_back(prefix + std::to_string(i));
    }
  }
  EXPECT_TRUE(lost.empty()) << ::testing::PrintToString(lost);
}

TEST(PortalToken, TokensAreFreshObjectPathElements) {
  const std::string a = Portal::new_token();
  const std::string b = Portal::new_token();
  EXPECT_NE(a, b);
  // D-Bus allows only ASCII letters, digits and underscores in a path element. The cast matters
  // because isalnum is undefined for negative values.
  for (char c : a) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '_') << a;
}

}  // namespace
}  // namespace sayo::display
