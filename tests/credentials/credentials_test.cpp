// The token store: the in-memory twin, and KeyringStore against a real gnome-keyring in a
// private D-Bus session (run through keyring_session.sh; skipped elsewhere).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "credentials/credentials.hpp"

namespace sayo::credentials {
namespace {

// The stored token; a failed load is a test failure.
std::optional<std::string> load(CredentialStore& store) {
  auto loaded = store.load_token();
  if (!loaded) {
    ADD_FAILURE() << loaded.error();
    return "<error>";
  }
  return *loaded;
}

// The four behaviours every store keeps: none on absence, create or replace, one item,
// idempotent delete.
void exercise(CredentialStore& store) {
  ASSERT_TRUE(store.delete_token());
  EXPECT_EQ(load(store), std::optional<std::string>());
  EXPECT_TRUE(store.delete_token());  // delete when missing
  ASSERT_TRUE(store.save_token("first-token"));
  EXPECT_EQ(load(store), std::optional<std::string>("first-token"));
  ASSERT_TRUE(store.save_token("second \u00e9 token"));
  EXPECT_EQ(load(store), std::optional<std::string>("second \u00e9 token"));
  ASSERT_TRUE(store.delete_token());
  EXPECT_EQ(load(store), std::optional<std::string>());
  EXPECT_TRUE(store.delete_token());
}

TEST(MemoryStore, KeepsTheStoreBehaviours) {
  MemoryStore store;
  exercise(store);
}

TEST(MemoryStore, SwitchableFailures) {
  MemoryStore store("t");
  store.fail_load(true);
  store.fail_save(true);
  store.fail_delete(true);
  EXPECT_FALSE(store.load_token());
  EXPECT_FALSE(store.save_token("u"));
  EXPECT_FALSE(store.delete_token());
  EXPECT_EQ(store.token(), "t");
}

bool in_keyring_session() {
  if (std::getenv("SAYO_KEYRING_UNAVAILABLE")) return false;
  return std::getenv("SAYO_KEYRING_SESSION") != nullptr;
}

#define REQUIRE_KEYRING()                                                                        \
  if (!in_keyring_session())                                                                     \
  GTEST_SKIP() << (std::getenv("SAYO_KEYRING_UNAVAILABLE") ? "dbus-run-session or gnome-keyring missing" \
                                                            : "runs in keyring_session.sh")

// Runs a shell command; its standard output, or nullopt when it fails.
std::optional<std::string> run(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buf[256];
  while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  if (pclose(pipe) != 0) return std::nullopt;
  return out;
}

TEST(KeyringStore, RoundTripInTheDefaultCollection) {
  REQUIRE_KEYRING();
  KeyringStore store;
  exercise(store);

  // The item is found by its two attributes, so other tools see it too, and it is one item.
  ASSERT_TRUE(store.save_token("visible-token"));
  ASSERT_TRUE(store.save_token("visible-token-2"));
  EXPECT_EQ(run("timeout 10 secret-tool lookup service sayo account api_token"), "visible-token-2");
  auto listing = run("timeout 10 secret-tool search --all service sayo account api_token 2>&1");
  ASSERT_TRUE(listing);
  std::size_t items = 0;
  for (std::size_t at = listing->find("secret = "); at != std::string::npos; at = listing->find("secret = ", at + 1))
    ++items;
  EXPECT_EQ(items, 1u) << *listing;
  ASSERT_TRUE(store.delete_token());
  EXPECT_EQ(run("timeout 10 secret-tool lookup service sayo account api_token"), std::nullopt);
}

TEST(KeyringStore, ItemWrittenByAnotherToolIsTheSameItem) {
  REQUIRE_KEYRING();
  ASSERT_TRUE(run("printf from-tool | timeout 10 secret-tool store --label other service sayo account api_token"));
  KeyringStore store;
  EXPECT_EQ(load(store), std::optional<std::string>("from-tool"));
  ASSERT_TRUE(store.delete_token());
  EXPECT_EQ(load(store), std::optional<std::string>());

  // Saving replaces such an item rather than adding a second one beside it, whose stale
  // token a later lookup could answer.
  // Several such items go, and only once the new token is stored: the item just written is
  // the one that stays.
  ASSERT_TRUE(run("printf stale | timeout 10 secret-tool store --label other service sayo account api_token"));
  ASSERT_TRUE(run("printf stale2 | timeout 10 secret-tool store --label other service sayo account api_token copy 2"));
  ASSERT_TRUE(store.save_token("fresh"));
  EXPECT_EQ(load(store), std::optional<std::string>("fresh"));
  auto listing = run("timeout 10 secret-tool search --all service sayo account api_token 2>&1");
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->find("stale"), std::string::npos) << *listing;
  EXPECT_NE(listing->find("secret = fresh"), std::string::npos) << *listing;
  EXPECT_NE(listing->find("schema = app.sayo.desktop.ApiToken"), std::string::npos) << *listing;
  ASSERT_TRUE(store.save_token("fresh"));  // the same token again: kept, not removed as a twin
  EXPECT_EQ(load(store), std::optional<std::string>("fresh"));
  ASSERT_TRUE(store.delete_token());
}

TEST(KeyringStore, PasswordThatIsNotUtf8IsAnError) {
  REQUIRE_KEYRING();
  ASSERT_TRUE(run("printf 'bad\\377' | timeout 10 secret-tool store --label other service sayo account api_token"));
  KeyringStore store;
  auto loaded = store.load_token();
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().find("not valid UTF-8"), std::string::npos) << loaded.error();
  EXPECT_TRUE(store.delete_token());
}

TEST(KeyringUnavailable, NoSessionBusIsAnErrorNotACrash) {
  if (std::getenv("SAYO_KEYRING_SESSION")) GTEST_SKIP() << "needs a process without a keyring";
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/sayo-bus", 1);
  KeyringStore store;
  auto loaded = store.load_token();
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().starts_with("keyring read failed: ")) << loaded.error();
  EXPECT_FALSE(store.save_token("t"));
  EXPECT_FALSE(store.delete_token());
}

}  // namespace
}  // namespace sayo::credentials
