// The store of the service token. CredentialStore is the interface every caller uses;
// KeyringStore keeps the token in the Secret Service (libsecret, default collection,
// attributes service="sayo", account="api_token"); MemoryStore is for tests.
//
// Every operation is synchronous and may block for the length of one D-Bus round trip; call
// them from any thread but never from a C callback of the main loop that the Secret Service
// itself needs. Implementations keep no state the callers see and log nothing.
#pragma once

#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace sayo::credentials {

inline constexpr std::string_view kService = "sayo";
inline constexpr std::string_view kAccount = "api_token";
// load_token's error when the token is there but its keyring stayed locked (the unlock prompt
// was cancelled, or nobody could answer it).
inline constexpr std::string_view kKeyringLocked = "keyring read failed: the keyring stayed locked";

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The stored token; nullopt when no item exists (not an error).
  virtual std::expected<std::optional<std::string>, std::string> load_token() = 0;
  // Creates the item or replaces its password; one item only.
  virtual std::expected<void, std::string> save_token(std::string_view token) = 0;
  // Removes the item; success also when none exists.
  virtual std::expected<void, std::string> delete_token() = 0;
};

class KeyringStore final : public CredentialStore {
 public:
  std::expected<std::optional<std::string>, std::string> load_token() override;
  std::expected<void, std::string> save_token(std::string_view token) override;
  std::expected<void, std::string> delete_token() override;
};

// An in-memory store with switchable failures, for tests.
class MemoryStore final : public CredentialStore {
 public:
  MemoryStore() = default;
  explicit MemoryStore(std::optional<std::string> token) : token_(std::move(token)) {}

  std::expected<std::optional<std::string>, std::string> load_token() override;
  std::expected<void, std::string> save_token(std::string_view token) override;
  std::expected<void, std::string> delete_token() override;

  std::optional<std::string> token() const;
  // `text`: the load error's text (empty: the store's own).
  void fail_load(bool on, std::string text = {});
  // Loads wait until release_loads(), as a keyring waiting on its unlock prompt does.
  void hold_loads();
  void release_loads();
  void fail_save(bool on);
  void fail_delete(bool on);
  int saves() const;
  int deletes() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::optional<std::string> token_;
  bool fail_load_ = false;
  std::string load_error_;
  bool loads_held_ = false;
  bool fail_save_ = false;
  bool fail_delete_ = false;
  int saves_ = 0;
  int deletes_ = 0;
};

using SharedStore = std::shared_ptr<CredentialStore>;

}  // namespace sayo::credentials
