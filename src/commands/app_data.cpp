/*
 * Works out the device's display name from the environment and bundles AppData's shared cells with
 * callbacks for the account code, so that code can emit events, report a token and claim kept
 * recordings without knowing AppData.
 */
#include "commands/app_data.hpp"

#include "host/host.hpp"
#include "json/strict.hpp"

namespace sayo::commands {

std::string device_name(const env::Reader& env) {
  auto first = [&env](std::initializer_list<const char*> names, const char* fallback) {
    for (const char* name : names) {
      auto value = env(name);
      if (value && json::valid_utf8(*value)) return *value;
    }
    return std::string(fallback);
  };
  // With only USER=ann set, this gives "ann on desktop".
  return first({"USERNAME", "USER"}, "user") + " on " + first({"COMPUTERNAME", "HOSTNAME", "HOST"}, "desktop");
}

api::SessionContext AppData::session(host::App& app) const {
  // The callbacks own copies of the sender and the kept store but hold app by reference, so app
  // must outlive the returned context.
  auto events = state_events;
  return api::SessionContext{
      api,
      credentials,
      account,
      settings,
      settings_file,
      [&app](std::string_view event, const json::OrderedJson& payload) { (void)app.emit(event, payload); },
      [events](std::optional<std::string> token) { (void)events.send(state::event::TokenUpdated{std::move(token)}); },
      [kept = kept](const api::Account& known, const std::string& token) {
        if (kept) (void)kept->assign_account(known.user.id, state::token_digest(token));
      },
  };
}

}  // namespace sayo::commands
