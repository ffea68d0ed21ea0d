/*
 * Signs the user in and out and restores a stored sign-in at start-up, keeping the credential
 * store, the shared API client and the cached account in step. refresh_account, logout and
 * finalize_login each announce the account last, once it is stored, and exceptions from the
 * callbacks are swallowed. The restore runs apart from them: PendingRestore::start runs
 * restore_sign_in, which loads the token and probes it through hydrate_account. It returns its
 * result instead of writing to a SessionContext, so the function given to on_done has to apply it.
 */
#include "api/session.hpp"

#include <future>
#include <thread>

#include "lib/fatal.hpp"
#include "log/log.hpp"
#include "runtime/task.hpp"

namespace sayo::api {
namespace {

constexpr std::string_view kCommandsTarget = "sayo_desktop_lib::commands";

// Event and engine callbacks may fail; a failure never undoes a committed step.
void emit_quietly(const SessionContext& ctx, const std::optional<Account>& account) {
  if (!ctx.emit) return;
  try {
    ctx.emit(kAccountUpdated, account_payload(account));
  } catch (...) {
  }
}

// Skipped without a token, since there is then no pair to report; refresh_account passes none when
// the client held none.
void tell_account_known(const SessionContext& ctx, const Account& account, const std::optional<std::string>& token) {
  if (!ctx.account_known || !token) return;
  try {
    ctx.account_known(account, *token);
  } catch (...) {
  }
}

void tell_engine(const SessionContext& ctx, std::optional<std::string> token) {
  if (!ctx.token_updated) return;
  try {
    ctx.token_updated(std::move(token));
  } catch (...) {
  }
}

}  // namespace

json::OrderedJson account_payload(const std::optional<Account>& account) {
  return account ? to_json(*account) : json::OrderedJson(nullptr);
}

std::optional<Account> get_account(const SessionContext& ctx) { return ctx.account->get_when_restored(); }

std::expected<Account, std::string> refresh_account(const SessionContext& ctx) {
  // Only a placeholder, because the result has to exist outside the locked block; me() replaces
  // it.
  std::expected<Account, ApiError> fetched = std::unexpected(ApiError::unauthorized());
  std::optional<std::string> token;
  {
    // Held across the request: a sign-in or settings update waits for this fetch.
    std::lock_guard lock(ctx.api->mutex);
    // Read under the same lock as the request, so the token reported with the account is the one
    // the client held when me() was called.
    token = ctx.api->client.token;
    fetched = ctx.api->client.me();
  }
  if (!fetched) return std::unexpected(fetched.error().display());
  // Reached only on success and after the client lock is released, so the callbacks below do not
  // run under it.
  ctx.account->set(*fetched);
  tell_account_known(ctx, *fetched, token);
  emit_quietly(ctx, *fetched);
  return std::move(*fetched);
}

void logout(const SessionContext& ctx) {
  // The request goes out on a copy, so this function does not hold the client lock while the
  // service answers. Its result is dropped: the local sign-out goes on even when the service
  // cannot be reached.
  SayoApiClient copy = ctx.api->copy();
  if (copy.token) (void)copy.logout();
  if (ctx.credentials) (void)ctx.credentials->delete_token();
  ctx.api->set_token(std::nullopt);
  ctx.account->set(std::nullopt);
  tell_engine(ctx, std::nullopt);
  emit_quietly(ctx, std::nullopt);
}

Account provisional_account(const AuthSuccess& auth) {
  Account account;
  account.user = auth.user;
  account.plan = auth.plan;
  return account;  // no team, no membership, zero usage, null member fields
}

std::expected<Account, std::string> finalize_login(const SessionContext& ctx, std::string email, AuthSuccess auth) {
  // ctx.credentials must be set here, while logout can do without it.
  if (auto saved = ctx.credentials->save_token(auth.token); !saved) return std::unexpected(saved.error());

  ctx.api->set_token(auth.token);
  tell_engine(ctx, auth.token);

  const Account provisional = provisional_account(auth);
  Account account;
  {
    std::lock_guard lock(ctx.api->mutex);
    auto fetched = ctx.api->client.me();
    // Any failure, even an unauthorized reply, falls back to the provisional account, so the
    // sign-in still completes.
    account = fetched ? std::move(*fetched) : provisional;
  }

  ctx.account->set(account);
  tell_account_known(ctx, account, auth.token);

  {
    // Taken after the client lock is released, so this function never holds the two together.
    std::unique_lock lock(ctx.settings->lock);
    ctx.settings->settings.last_email = std::move(email);
    // A failed save keeps the e-mail in memory; the next successful save writes it.
    (void)ctx.settings->settings.save_to(ctx.settings_file);
  }

  emit_quietly(ctx, account);
  return account;
}

HydrateOutcome hydrate_account(SayoApiClient client, std::chrono::milliseconds limit) {
  // Fixed before the thread starts, so the time spent starting it counts against the limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Shared with the worker, which may outlive this call.
  struct Probe {
    rt::CancellationToken cancel;
    // Kept in the shared Probe and not on the stack: after a timeout the detached worker may still
    // set it, with nobody left to read the future.
    std::promise<std::expected<Account, ApiError>> promise;
  };
  auto probe = std::make_shared<Probe>();
  auto result = probe->promise.get_future();
  auto worker = rt::spawn_joinable_thread("sayo-hydrate", [probe, client = std::move(client)] {
    probe->promise.set_value(client.me(&probe->cancel));
  });
  if (!worker) fatal("unable to start the sign-in check: " + worker.error());

  if (result.wait_until(deadline) != std::future_status::ready) {
    // The cancellation aborts the transfer; the worker ends by itself once the transport lets
    // go. Start-up does not wait for it: a name lookup can stay blocked long after.
    probe->cancel.cancel();
    worker->detach();
    return {HydrateOutcome::Kind::failed, std::nullopt, "timeout"};
  }
  // The promise is already set, so the join only waits for the worker to wind up.
  worker->join();
  auto fetched = result.get();
  if (fetched) return {HydrateOutcome::Kind::restored, std::move(*fetched), {}};
  // Only this error costs the user the stored token: restore_sign_in deletes it on rejected and
  // keeps it on failed, so a network error must not end up here.
  if (fetched.error().kind() == ApiErrorKind::Unauthorized) return {HydrateOutcome::Kind::rejected, std::nullopt, {}};
  return {HydrateOutcome::Kind::failed, std::nullopt, fetched.error().display()};
}

RestoredSignIn restore_sign_in(const std::string& api_base_url, credentials::CredentialStore& store,
                               std::chrono::milliseconds limit, HttpOptions options) {
  std::optional<std::string> token;
  bool locked = false;
  if (auto loaded = store.load_token()) {
    token = std::move(*loaded);
  } else if (loaded.error() == credentials::kKeyringLocked) {
    locked = true;
    log::warn(kCommandsTarget, "keyring stayed locked, starting signed out");
  }

  RestoredSignIn out{SayoApiClient::create(api_base_url, std::move(options)), std::nullopt, locked};
  if (!token) return out;
  out.client.token = std::move(token);

  // The client is passed by value, so a worker left behind by a timeout uses its own copy while
  // out.client goes to the caller.
  HydrateOutcome outcome = hydrate_account(out.client, limit);
  switch (outcome.kind) {
    case HydrateOutcome::Kind::restored:
      log::info(kCommandsTarget, "hydrated account from stored token", {{"email", outcome.account->user.email}});
      out.account = std::move(outcome.account);
      break;
    case HydrateOutcome::Kind::rejected:
      log::warn(kCommandsTarget, "stored token rejected by /me, clearing");
      (void)store.delete_token();
      out.client.token.reset();
      break;
    // The token stays in the store and in out.client although the account is empty, so a later
    // request can still use it.
    case HydrateOutcome::Kind::failed:
      log::warn(kCommandsTarget, "hydrate /me failed \u2014 token preserved, showing onboarding",
                {{"reason", outcome.reason}});
      break;
  }
  return out;
}

std::shared_ptr<PendingRestore> PendingRestore::start(std::string api_base_url,
                                                      std::shared_ptr<credentials::CredentialStore> store,
                                                      std::chrono::milliseconds limit, HttpOptions options) {
  auto pending = std::make_shared<PendingRestore>();
  // The closure holds pending, which keeps the object alive for the detached thread even if the
  // caller drops its pointer.
  auto work = [pending, api_base_url = std::move(api_base_url), store = std::move(store), limit,
               options = std::move(options)]() mutable {
    pending->finish(restore_sign_in(api_base_url, *store, limit, std::move(options)));
  };
  // Passed without std::move, so work keeps its captures for the fallback below.
  auto thread = rt::spawn_joinable_thread("sayo-restore", work);
  if (thread) {
    thread->detach();  // it may wait on the keyring's prompt for as long as the user takes
  } else {
    // With no thread to run on, the restore blocks the caller of start(). Its result is then
    // parked, and on_done later delivers it with late false.
    work();
  }
  return pending;
}

// on_done and finish meet under mutex_: the first to arrive leaves its half there, the second
// takes it and makes the call. The hand-over serves one on_done call.
void PendingRestore::on_done(Apply apply) {
  std::optional<RestoredSignIn> restored;
  {
    std::lock_guard lock(mutex_);
    if (!restored_) {
      apply_ = std::move(apply);
      return;
    }
    restored = std::move(restored_);
  }
  // Called with mutex_ released, so a slow apply does not hold it.
  apply(std::move(*restored), false);
}

void PendingRestore::finish(RestoredSignIn restored) {
  log::debug(kCommandsTarget, "sign-in restore finished");
  Apply apply;
  {
    std::lock_guard lock(mutex_);
    if (!apply_) {
      restored_ = std::move(restored);
      return;
    }
    apply = std::move(apply_);
  }
  // Runs on the restore's own thread, so whatever apply touches must allow for that.
  apply(std::move(restored), true);
}

}  // namespace sayo::api
