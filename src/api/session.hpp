// The signed-in state: the account commands (get_account, refresh_account, logout), the
// completion of a sign-in (finalize_login) and the restore of a stored sign-in at start-up.
//
// The command bodies are plain functions over SessionContext, the slice of the shared
// application state they touch; the IPC layer wraps them. They block their thread for the
// length of one request and may run on any worker thread at the same time. restore_sign_in
// runs once, on the main thread, before any window exists.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "api/client.hpp"
#include "api/records.hpp"
#include "credentials/credentials.hpp"
#include "json/strict.hpp"
#include "settings/settings.hpp"

namespace sayo::api {

inline constexpr std::string_view kAccountUpdated = "account-updated";

// AppData::account: the signed-in account, read and replaced under its lock. While the stored
// sign-in is still being restored (`restoring`), answers that depend on it wait for it.
struct AccountSlot {
  mutable std::shared_mutex lock;
  mutable std::condition_variable_any restored;
  std::optional<Account> account;
  bool restoring = false;

  std::optional<Account> get() const {
    std::shared_lock guard(lock);
    return account;
  }
  void set(std::optional<Account> value) {
    std::unique_lock guard(lock);
    account = std::move(value);
  }
  // The account once no restore is under way.
  std::optional<Account> get_when_restored() const {
    std::shared_lock guard(lock);
    restored.wait(guard, [this] { return !restoring; });
    return account;
  }
  void begin_restore() {
    std::unique_lock guard(lock);
    restoring = true;
  }
  // Ends the restore, taking its account unless one is held already (a sign-in came first).
  void end_restore(std::optional<Account> value) {
    {
      std::unique_lock guard(lock);
      if (!account) account = std::move(value);
      restoring = false;
    }
    restored.notify_all();
  }
};

// AppData::settings: every saver holds the write lock across the save.
struct SettingsSlot {
  mutable std::shared_mutex lock;
  settings::Settings settings;
};

struct SessionContext {
  SharedApi api;
  std::shared_ptr<credentials::CredentialStore> credentials;
  std::shared_ptr<AccountSlot> account;
  std::shared_ptr<SettingsSlot> settings;
  std::filesystem::path settings_file;
  // Emits a UI event to every window and native listener; failures are the callee's to drop.
  std::function<void(std::string_view event, const json::OrderedJson& payload)> emit;
  // Sends StateEvent::TokenUpdated to the engine; a closed channel is ignored.
  std::function<void(std::optional<std::string> token)> token_updated;
  // The service has shown that `token` is the account's (a refresh or a sign-in); called once
  // the account is recorded. May be empty.
  std::function<void(const Account& account, const std::string& token)> account_known;
};

// The account payload of "account-updated" and of the IPC results: the account, or null.
json::OrderedJson account_payload(const std::optional<Account>& account);

// get_account: a copy of the cached account, or none, once the stored sign-in is restored (it
// waits for that). Never fails.
std::optional<Account> get_account(const SessionContext& ctx);

// refresh_account: GET /api/me under the client lock; on success the account is stored and
// announced; on failure the display text and nothing changes.
std::expected<Account, std::string> refresh_account(const SessionContext& ctx);

// logout: the eight steps of signing out; never fails.
void logout(const SessionContext& ctx);

// finalize_login: stores the token (its failure is the only error, and changes nothing),
// hands it to the client and the engine, fetches the account (a provisional one from the
// reply when that fails), records it, remembers the e-mail and announces the account.
std::expected<Account, std::string> finalize_login(const SessionContext& ctx, std::string email, AuthSuccess auth);

// The account built from a sign-in reply before the full account is fetched.
Account provisional_account(const AuthSuccess& auth);

// ---- Start-up restore -------------------------------------------------------------------

struct HydrateOutcome {
  enum class Kind { restored, rejected, failed } kind;
  std::optional<Account> account;  // restored
  std::string reason;              // failed: the error's display text, or "timeout"
};

inline constexpr std::chrono::milliseconds kHydrateLimit{3000};

// Runs SayoApiClient::me on a short-lived worker; a call still running at the limit is
// aborted (its transfer cancelled, its worker left to end by itself) and the outcome is
// failed with the reason "timeout". Returns within the limit whatever the transport does.
HydrateOutcome hydrate_account(SayoApiClient client, std::chrono::milliseconds limit = kHydrateLimit);

struct RestoredSignIn {
  SayoApiClient client;            // with the stored token, unless none or rejected
  std::optional<Account> account;  // when the service accepted the token
  // The keyring holds a token but stayed locked (its unlock prompt cancelled): the user starts
  // signed out and must be told why.
  bool keyring_locked = false;
};

// Start-up steps 3 to 5: reads the stored token (an error counts as none), builds the client
// on api_base_url and, with a token, probes it and acts on the outcome with the log lines of
// target sayo_desktop_lib::commands. Without a token nothing is sent and nothing logged, but
// for a keyring that stayed locked (WARN "keyring stayed locked, starting signed out").
RestoredSignIn restore_sign_in(const std::string& api_base_url, credentials::CredentialStore& store,
                               std::chrono::milliseconds limit = kHydrateLimit, HttpOptions options = {});

// restore_sign_in on a thread of its own ("sayo-restore"), started before the application so
// that a keyring waiting on its unlock prompt holds up neither the tray nor the hotkey nor the
// windows. Its outcome goes, once, to the function given to on_done: on the caller's thread
// when it is in already (`late` false), else on the restore's thread when it comes (`late`).
class PendingRestore {
 public:
  using Apply = std::function<void(RestoredSignIn restored, bool late)>;

  static std::shared_ptr<PendingRestore> start(std::string api_base_url,
                                               std::shared_ptr<credentials::CredentialStore> store,
                                               std::chrono::milliseconds limit = kHydrateLimit,
                                               HttpOptions options = {});
  void on_done(Apply apply);

 private:
  void finish(RestoredSignIn restored);

  std::mutex mutex_;
  std::optional<RestoredSignIn> restored_;
  Apply apply_;
};

}  // namespace sayo::api
