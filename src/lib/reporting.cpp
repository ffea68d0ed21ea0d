// The reporting decision, the process-wide client and its hooks.
#include "lib/reporting.hpp"

#include "build_config.hpp"
#include "json/strict.hpp"
#include "lib/version.hpp"

namespace sayo::reporting {
namespace {

std::mutex g_client_mutex;
// Never destroyed: the client outlives every thread that might still fail.
std::shared_ptr<Client>& client_slot() {
  static auto* slot = new std::shared_ptr<Client>();
  return *slot;
}

}  // namespace

std::once_flag INIT;
std::string RELEASE;

std::string_view fill_release() {
  std::call_once(INIT, [] { RELEASE = std::string(kPackageName) + "@" + std::string(kVersion); });
  return RELEASE;
}

std::shared_ptr<Client> current_client() {
  std::lock_guard lock(g_client_mutex);
  return client_slot();
}

Decision decide(const env::Reader& env, std::string_view built_in_dsn) {
  using Source = Decision::Source;
  // Exactly "1"; "true", "0", "1 " and the empty text leave reporting on.
  if (env("SAYO_SENTRY_DISABLE") == std::optional<std::string>("1")) return {Source::disabled, std::nullopt, false};
  auto dsn = env("SAYO_SENTRY_DSN");
  if (dsn && json::valid_utf8(*dsn)) {
    if (dsn->empty()) return {Source::dsn_empty, std::nullopt, true};
    return {Source::dsn_variable, std::move(dsn), true};
  }
  // Unset or not UTF-8: the built-in DSN; this build may carry none, which leaves reporting off.
  if (built_in_dsn.empty()) return {Source::built_in_empty, std::nullopt, true};
  return {Source::built_in, std::string(built_in_dsn), true};
}

ClientGuard init_error_reporting(const env::Reader& env, std::string_view built_in_dsn) {
  const Decision decision = decide(env, built_in_dsn);
  if (!decision.dsn) return {};
  const std::string_view release = fill_release();
  auto dsn = parse_dsn(*decision.dsn);
  if (!dsn) fatal("invalid value for DSN: " + dsn.error());

  ClientOptions options;
  options.dsn = std::move(*dsn);
  options.release = release;
  options.environment = "production";
  auto client = Client::create(std::move(options));
  {
    std::lock_guard lock(g_client_mutex);
    client_slot() = client;
  }
  // The capture records the event, then the previous hook (the default printer) runs.
  set_panic_hook([client, previous = take_panic_hook()](const PanicInfo& info) {
    client->capture_fatal(info);
    if (previous) previous(info);
  });
  return ClientGuard{std::move(client)};
}

ClientGuard init_error_reporting() {
  return init_error_reporting(env::process(), build::kSentryDsnDefault);
}

void install_flush_hook() {
  set_panic_hook([taken = take_panic_hook()](const PanicInfo& info) {
    if (taken) taken(info);
    // The failing thread waits here; other threads keep running.
    if (auto client = current_client()) static_cast<void>(client->flush(kFlushLimit));
  });
}

}  // namespace sayo::reporting
