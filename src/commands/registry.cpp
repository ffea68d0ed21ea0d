/*
 * Turns calls by name into calls of the shell's functions, and their results into JSON answers.
 * The table at the end pairs a command name with where it runs, the function that serves it and
 * the argument keys that function reads; dispatch_command hands this table to dispatch. A wrapper
 * typically reads its arguments, fetches the shared AppData, calls the function that does the work
 * and converts the result, and a failure at one of these steps ends the call with that step's
 * error. The wrappers keep no state of their own, so adding a command takes a function here and a
 * row in the table.
 */
#include "commands/registry.hpp"

#include <array>

#include "api/session.hpp"
#include "audio/devices.hpp"
#include "auth/auth.hpp"
#include "auth_deep_link/auth_deep_link.hpp"
#include "commands/app_data.hpp"
#include "commands/desktop.hpp"
#include "commands/kept_commands.hpp"
#include "commands/popover.hpp"
#include "commands/project_commands.hpp"
#include "commands/settings_commands.hpp"
#include "commands/toasts.hpp"
#include "project/records.hpp"
#include "state/commands.hpp"
#include "terms/terms.hpp"
#include "update/update.hpp"

namespace sayo::commands {
namespace {

// ---- helpers ----

Answer from(state::CommandResult result) {
  // Both sides are moved out of the by-value parameter, so neither the error text nor the JSON is
  // copied on its way to the answer.
  if (!result) return std::unexpected(std::move(result.error()));
  return std::move(*result);
}

// For work that yields no value: success still needs an answer, and that answer is JSON null.
Answer null_or_error(const std::expected<void, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  return Json(nullptr);
}

// Runs `body` with the injected AppData (argument name "data").
template <typename F>
Answer with_data(const Args& a, F&& body) {
  // AppData that cannot be had ends the command here, before the body runs. The body is called at
  // most once and before this function returns, which is why the wrappers' lambdas may capture
  // their arguments by reference and move out of them.
  auto data = a.state<AppData>("data");
  if (!data) return std::unexpected(data.error());
  return body(**data);
}

// Built anew for the call being served, because the session depends on the app handle and the
// browser sign-in is looked up in the app's state at that moment. The result of that lookup is
// handed on as it comes; no error is raised for it here.
auth::AuthContext auth_context(const Args& a, const AppData& data) {
  return auth::AuthContext{data.session(a.app()), data.device_name, a.app().state<auth_deep_link::BrowserSignIn>()};
}

// Declares `var` in the calling function as the expected that `expr` gives, and returns its error
// from that function on failure. After it `*var` is the value; for an optional argument that value
// is itself a std::optional. It expands to several statements, so it must stand on its own in a
// block, not as the body of an if without braces. Arguments are checked in the order written, and
// the first failure is the one reported.
#define SAYO_ARG(var, expr)                                 \
  auto var = (expr);                                        \
  if (!var) return std::unexpected(std::move(var.error()))

// ---- sign-in and account ----

Answer login(const Args& a) {
  // With both arguments missing, the error is the one for "email", since "password" is not looked
  // at until "email" has been read.
  SAYO_ARG(email, a.required<std::string>("email"));
  SAYO_ARG(password, a.required<std::string>("password"));
  return with_data(a, [&](const AppData& data) -> Answer {
    auto outcome = auth::login(auth_context(a, data), *email, *password);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    // The outcome writes its own JSON, unlike the other sign-in commands, whose results go through
    // api::to_json.
    return outcome->to_json();
  });
}

Answer verify_two_factor(const Args& a) {
  SAYO_ARG(email, a.required<std::string>("email"));
  SAYO_ARG(challenge, a.required<std::string>("challenge"));
  SAYO_ARG(method, a.required<std::string>("method"));
  SAYO_ARG(code, a.required<std::string>("code"));
  // The four arguments are already checked at this point, so a call lacking "code" fails before a
  // session is asked for.
  return with_data(a, [&](const AppData& data) -> Answer {
    auto account = auth::verify_two_factor(auth_context(a, data), *email, *challenge, *method, *code);
    if (!account) return std::unexpected(std::move(account.error()));
    return api::to_json(*account);
  });
}

// Served under the name "register", which is a C++ keyword and cannot name a function.
Answer register_account(const Args& a) {
  SAYO_ARG(email, a.required<std::string>("email"));
  SAYO_ARG(password, a.required<std::string>("password"));
  SAYO_ARG(name, a.required<std::string>("name"));
  return with_data(a, [&](const AppData& data) -> Answer {
    auto account = auth::register_account(auth_context(a, data), *email, *password, *name);
    if (!account) return std::unexpected(std::move(account.error()));
    return api::to_json(*account);
  });
}

Answer oauth_start(const Args& a) {
  SAYO_ARG(provider, a.required<std::string>("provider"));
  return with_data(a, [&](const AppData& data) -> Answer {
    // Takes the same context as the sign-in calls, so the browser sign-in state is at hand when
    // the provider's flow begins.
    auto started = auth::oauth_start(auth_context(a, data), *provider);
    if (!started) return std::unexpected(std::move(started.error()));
    return api::to_json(*started);
  });
}

Answer oauth_exchange(const Args& a) {
  SAYO_ARG(code, a.required<std::string>("code"));
  return with_data(a, [&](const AppData& data) -> Answer {
    // "code" comes from the caller; this command does not itself consult the pending code that
    // peek_pending_oauth_code reads.
    auto account = auth::oauth_exchange(auth_context(a, data), *code);
    if (!account) return std::unexpected(std::move(account.error()));
    return api::to_json(*account);
  });
}

Answer logout(const Args& a) {
  return with_data(a, [&](const AppData& data) -> Answer {
    // The answer is null once this call returns. The only error this command can answer with is
    // that of the AppData lookup.
    api::logout(data.session(a.app()));
    return Json(nullptr);
  });
}

Answer get_account(const Args& a) {
  return with_data(a, [&](const AppData& data) -> Answer {
    // Has no error branch, in contrast to refresh_account: whatever get_account gives is shaped by
    // account_payload, while refresh_account can answer with an error text.
    return api::account_payload(api::get_account(data.session(a.app())));
  });
}

Answer refresh_account(const Args& a) {
  return with_data(a, [&](const AppData& data) -> Answer {
    auto account = api::refresh_account(data.session(a.app()));
    if (!account) return std::unexpected(std::move(account.error()));
    return api::to_json(*account);
  });
}

Answer peek_pending_oauth_code(const Args& a) {
  // Looks up a state type of its own under the argument name "state", so it does not go through
  // with_data and works without AppData.
  auto pending = a.state<auth_deep_link::PendingOAuthCode>("state");
  if (!pending) return std::unexpected(pending.error());
  auto code = auth_deep_link::peek_pending_oauth_code(**pending);
  // No pending code is a normal answer, null, and not an error.
  return code ? Json(*code) : Json(nullptr);
}

Answer check_for_update(const Args& a) {
  return with_data(a, [](const AppData& data) -> Answer {
    // Receives the whole settings cell, lock included, not a copy of the settings.
    auto info = update::check_for_update(*data.settings);
    if (!info) return std::unexpected(std::move(info.error()));
    return info->to_json();
  });
}

// ---- settings ----

Answer get_settings(const Args& a) {
  // The `commands::` prefix is needed: inside this unnamed namespace the plain name finds the
  // wrapper itself, which takes Args and hides the function taking AppData. The same holds for the
  // other wrappers that share a name with the function they call.
  return with_data(a, [](const AppData& data) -> Answer { return commands::get_settings(data).to_json(); });
}

Answer update_settings(const Args& a) {
  // The converter runs while arguments are read, so a patch that from_json refuses fails the
  // command before the settings are touched.
  SAYO_ARG(patch, a.required_as<settings::SettingsPatch>("patch", settings::SettingsPatch::from_json));
  return with_data(a, [&](const AppData& data) -> Answer {
    auto saved = commands::update_settings(data, *patch);
    if (!saved) return std::unexpected(std::move(saved.error()));
    return saved->to_json();
  });
}

// Needs only the app handle, so AppData is not fetched.
Answer open_logs_folder(const Args& a) { return null_or_error(commands::open_logs_folder(a.app())); }

// ---- the engine ----

Answer list_input_devices(const Args&) { return from(state::list_input_devices(audio::list_input_devices())); }

// This and the next four commands differ only in the state function they call with the engine's
// event sender. They run synchronously and answer with that function's result; pages learn of a
// resulting state change from the output bridge's events, not from this answer.
Answer start_recording(const Args& a) {
  return with_data(a, [](const AppData& data) { return from(state::start_recording(data.state_events)); });
}
Answer stop_recording(const Args& a) {
  return with_data(a, [](const AppData& data) { return from(state::stop_recording(data.state_events)); });
}
Answer cancel_recording(const Args& a) {
  return with_data(a, [](const AppData& data) { return from(state::cancel_recording(data.state_events)); });
}
Answer pause_recording(const Args& a) {
  return with_data(a, [](const AppData& data) { return from(state::pause_recording(data.state_events)); });
}
Answer resume_recording(const Args& a) {
  return with_data(a, [](const AppData& data) { return from(state::resume_recording(data.state_events)); });
}

// The folder to sweep comes from AppData and not from the caller, so a page cannot choose another
// one.
Answer sweep_tmp(const Args& a) {
  return with_data(a, [](const AppData& data) { return from(state::sweep_tmp_command(data.tmp_dir)); });
}

// Which display system serves this session and how the hotkey and typing reach the desktop.
Answer get_desktop_session(const Args& a) {
  return with_data(a, [](const AppData& data) -> Answer { return desktop_session_json(data); });
}

// Opens the desktop's typing permission dialog where typing goes through its RemoteDesktop
// portal; the answer is the permission as get_desktop_session names it.
Answer request_typing_permission(const Args& a) {
  return with_data(a, [](const AppData& data) -> Answer { return request_typing_permission(data); });
}

Answer validate_hotkey(const Args& a) {
  SAYO_ARG(chord, a.required<std::string>("chord"));
  // Depends on the chord alone, so it can be called without AppData and changes nothing there.
  return from(state::validate_hotkey(*chord));
}

Answer get_latest_transcript(const Args& a) {
  return with_data(a, [](const AppData& data) {
    // The lock and the value it guards are passed side by side, leaving the locking to the state
    // function. The value is the one handle_state_output stores when a transcription finishes.
    return from(state::get_latest_transcript(data.latest_transcript->lock, data.latest_transcript->value));
  });
}

Answer subscribe_levels(const Args& a) {
  SAYO_ARG(channel, a.channel("channel"));
  return with_data(a, [&](const AppData& data) {
    // The channel is copied into the callback because `channel` is a local of this call, while
    // levels arrive after the call has returned. Capturing it by reference would leave the
    // callback with a dangling one.
    return from(state::subscribe_levels(data.levels, [channel = *channel](std::string text) {
      // Levels arrive as JSON text and are parsed again so the page receives a value and not a
      // string. Text that does not parse is sent as null, so a message still goes out, and the
      // result of the send is returned to the caller of the callback.
      auto value = json::parse_strict(text);
      return channel.send(value ? *value : Json(nullptr));
    }));
  });
}

// ---- toasts and the popover ----

Answer get_latest_toast(const Args& a) {
  return with_data(a, [](const AppData& data) -> Answer {
    auto toast = data.latest_toast->get();
    // Both arms of the conditional need a common type, hence an OrderedJson null here and not a
    // plain nullptr. Null means there is no latest toast.
    return toast ? toast->to_json() : json::OrderedJson(nullptr);
  });
}

Answer show_toast(const Args& a) {
  // The level is converted by read_toast_level while arguments are read, so an unknown one fails
  // before a toast is made.
  SAYO_ARG(level, a.required_as<ToastLevel>("level", read_toast_level));
  SAYO_ARG(title, a.required<std::string>("title"));
  SAYO_ARG(body, a.required<std::string>("body"));
  SAYO_ARG(duration, a.optional<std::uint32_t>("durationMs"));
  SAYO_ARG(retry, a.optional<std::string>("retryId"));
  // The body does not use AppData, but going through with_data still makes the command fail when
  // AppData is missing. The moves out of the captured arguments rely on the body running only
  // once.
  return with_data(a, [&](const AppData&) {
    return null_or_error(
        commands::show_toast(a.app(), *level, std::move(*title), std::move(*body), *duration, std::move(*retry)));
  });
}

Answer fit_toast_window(const Args& a) {
  // An unsigned 32-bit value, so a negative or fractional height has no valid form and is not a
  // case for the window code.
  SAYO_ARG(height, a.required<std::uint32_t>("height"));
  return null_or_error(commands::fit_toast_window(a.app(), *height));
}

Answer show_waveform_popover(const Args& a) {
  // Calls the same function as the output bridge, so the two act on one popover. A popover shown
  // by this command is hidden again by the next transition to idle, paused or error.
  auto shown = show_popover_window(a.app());
  if (!shown) return std::unexpected(shown.error());
  return Json(nullptr);
}

Answer hide_waveform_popover(const Args& a) {
  // A popover that was never created counts as hidden, so the answer is null in that case too.
  auto hidden = hide_popover_window(a.app());
  if (!hidden) return std::unexpected(hidden.error());
  return Json(nullptr);
}

// ---- kept recordings ----

Answer get_kept_recordings(const Args& a) {
  return with_data(a, [](const AppData& data) -> Answer { return kept_recordings(data); });
}

Answer retry_kept_recordings(const Args& a) {
  SAYO_ARG(id, a.optional<std::string>("id"));
  return with_data(a, [&](const AppData& data) -> Answer {
    // `*id` is still a std::optional: without "id" the function receives nullopt and decides
    // itself which recordings that covers. discard_kept_recordings passes its id on in the same
    // way.
    auto report = commands::retry_kept_recordings(a.app(), data, *id);
    if (!report) return std::unexpected(std::move(report.error()));
    return std::move(*report);
  });
}

Answer discard_kept_recordings(const Args& a) {
  SAYO_ARG(id, a.optional<std::string>("id"));
  return with_data(a, [&](const AppData& data) { return null_or_error(commands::discard_kept_recordings(data, *id)); });
}

Answer get_sent_again(const Args& a) {
  // Answers only true or false, so a page can ask whether there is a text without being given it.
  return with_data(a, [](const AppData& data) -> Answer { return Json(has_sent_again(data)); });
}

Answer copy_sent_again(const Args& a) {
  return with_data(a, [&](const AppData& data) { return null_or_error(commands::copy_sent_again(a.app(), data)); });
}

Answer dismiss_sent_again(const Args& a) {
  return with_data(a, [&](const AppData& data) -> Answer {
    // Gives no result to check, so the answer is null as soon as it returns.
    commands::dismiss_sent_again(a.app(), data);
    return Json(nullptr);
  });
}

// ---- the user dictionary ----

Answer view_of(std::expected<terms::TermsView, std::string> view) {
  // Shared ending of the dictionary commands: each of them answers with a complete view, so a page
  // can replace its list after a change without asking again.
  if (!view) return std::unexpected(std::move(view.error()));
  return terms::to_json(*view);
}

Answer get_terms(const Args& a) {
  // Takes the cache path but no client, unlike the other dictionary commands, and is therefore the
  // one that runs synchronously.
  return with_data(a, [](const AppData& data) -> Answer { return view_of(terms::get_terms(data.terms_cache_path)); });
}

// The dictionary commands lock the client cell only to copy the client.
Answer refresh_terms(const Args& a) {
  return with_data(a, [](const AppData& data) -> Answer {
    return view_of(terms::refresh_terms(data.api->copy(), data.terms_cache_path));
  });
}

Answer add_user_term(const Args& a) {
  SAYO_ARG(written, a.required<std::string>("writtenForm"));
  SAYO_ARG(spoken, a.optional<std::vector<std::string>>("spokenForms"));
  return with_data(a, [&](const AppData& data) -> Answer {
    // Without "spokenForms" an empty list is passed, so a call with only "writtenForm" set is
    // complete.
    const auto forms = spoken->value_or(std::vector<std::string>{});
    return view_of(terms::add_user_term(data.api->copy(), data.terms_cache_path, *written, forms));
  });
}

Answer update_user_term(const Args& a) {
  SAYO_ARG(id, a.required<std::string>("id"));
  // The lambda fits read_record to the one-argument form required_as calls; the type_identity
  // value carries no data and only selects TermPatch as the record to read.
  SAYO_ARG(patch, a.required_as<terms::TermPatch>("patch", [](const Json& v) {
    return terms::read_record(v, std::type_identity<terms::TermPatch>{});
  }));
  return with_data(a, [&](const AppData& data) -> Answer {
    return view_of(terms::update_user_term(data.api->copy(), data.terms_cache_path, *id, *patch));
  });
}

Answer delete_user_term(const Args& a) {
  SAYO_ARG(id, a.required<std::string>("id"));
  return with_data(a, [&](const AppData& data) -> Answer {
    return view_of(terms::delete_user_term(data.api->copy(), data.terms_cache_path, *id));
  });
}

// ---- the project ----

Answer project_view(std::expected<project::ProjectView, std::string> view) {
  // Counterpart of view_of for the project commands. A plain view converts to the expected type,
  // so get_project_terms, which cannot fail, uses it too.
  if (!view) return std::unexpected(std::move(view.error()));
  return project::to_json_value(*view);
}

Answer get_project_terms(const Args& a) {
  return with_data(a, [](const AppData& data) { return project_view(commands::get_project_terms(data)); });
}

Answer set_project_dir(const Args& a) {
  // Optional because leaving it out has a meaning: nullopt reaches set_project_dir, which clears
  // the chosen folder.
  SAYO_ARG(dir, a.optional<std::string>("dir"));
  return with_data(a, [&](const AppData& data) { return project_view(commands::set_project_dir(data, *dir)); });
}

Answer rescan_project(const Args& a) {
  // Takes no path from the caller; the function picks the folder to scan from the tracker.
  return with_data(a, [](const AppData& data) { return project_view(commands::rescan_project(data)); });
}

#undef SAYO_ARG

// ---- the table ----

using enum ArgType;
// These lists must agree with the keys and types the wrappers read, so change both together. A
// third member of false marks an argument that may be left out; without it the argument is
// required.
constexpr ArgSpec kLoginArgs[] = {{"email", string}, {"password", string}};
constexpr ArgSpec kTwoFactorArgs[] = {{"email", string}, {"challenge", string}, {"method", string}, {"code", string}};
constexpr ArgSpec kRegisterArgs[] = {{"email", string}, {"password", string}, {"name", string}};
constexpr ArgSpec kProviderArgs[] = {{"provider", string}};
constexpr ArgSpec kCodeArgs[] = {{"code", string}};
constexpr ArgSpec kSettingsPatchArgs[] = {{"patch", object}};
constexpr ArgSpec kChordArgs[] = {{"chord", string}};
// The first three are required and the last two optional, matching the required and optional reads
// in show_toast.
constexpr ArgSpec kToastArgs[] = {
    {"level", string}, {"title", string}, {"body", string}, {"durationMs", u32, false}, {"retryId", string, false}};
constexpr ArgSpec kToastHeightArgs[] = {{"height", u32}};
// Shared by the retry and discard commands, so a change here alters what both accept.
constexpr ArgSpec kKeptIdArgs[] = {{"id", string, false}};
constexpr ArgSpec kChannelArgs[] = {{"channel", channel}};
constexpr ArgSpec kAddTermArgs[] = {{"writtenForm", string}, {"spokenForms", strings, false}};
// "patch" is described only as an object here; its fields are checked by the converter in
// update_user_term.
constexpr ArgSpec kUpdateTermArgs[] = {{"id", string}, {"patch", object}};
constexpr ArgSpec kTermIdArgs[] = {{"id", string}};
constexpr ArgSpec kProjectDirArgs[] = {{"dir", string, false}};

// The system's commands, with the argument keys their bodies read. A name outside the table is
// refused as not found.
constexpr std::array kCommands{
    Command{"login", Runs::async, login, kLoginArgs},
    Command{"verify_two_factor", Runs::async, verify_two_factor, kTwoFactorArgs},
    Command{"register", Runs::async, register_account, kRegisterArgs},
    Command{"oauth_start", Runs::async, oauth_start, kProviderArgs},
    Command{"oauth_exchange", Runs::async, oauth_exchange, kCodeArgs},
    Command{"logout", Runs::async, logout},
    Command{"get_account", Runs::async, get_account},
    Command{"refresh_account", Runs::async, refresh_account},
    Command{"get_settings", Runs::sync, get_settings},
    Command{"update_settings", Runs::async, update_settings, kSettingsPatchArgs},
    // The sound server may take seconds to answer, or never: off the main loop.
    Command{"list_input_devices", Runs::async, list_input_devices},
    Command{"start_recording", Runs::sync, start_recording},
    Command{"stop_recording", Runs::sync, stop_recording},
    Command{"cancel_recording", Runs::sync, cancel_recording},
    Command{"pause_recording", Runs::sync, pause_recording},
    Command{"resume_recording", Runs::sync, resume_recording},
    Command{"sweep_tmp", Runs::sync, sweep_tmp},
    // Waits for the desktop to start the folder's handler: off the main loop.
    Command{"open_logs_folder", Runs::async, open_logs_folder},
    Command{"check_for_update", Runs::async, check_for_update},
    Command{"validate_hotkey", Runs::sync, validate_hotkey, kChordArgs},
    // What it reads may come to ask the desktop (the typing permission): off the main loop.
    Command{"get_desktop_session", Runs::async, get_desktop_session},
    // Waits for the user to answer the desktop's dialog: off the main loop.
    Command{"request_typing_permission", Runs::async, request_typing_permission},
    Command{"get_latest_transcript", Runs::sync, get_latest_transcript},
    Command{"get_latest_toast", Runs::sync, get_latest_toast},
    Command{"show_toast", Runs::async, show_toast, kToastArgs},
    Command{"fit_toast_window", Runs::sync, fit_toast_window, kToastHeightArgs},
    Command{"subscribe_levels", Runs::async, subscribe_levels, kChannelArgs},
    Command{"show_waveform_popover", Runs::async, show_waveform_popover},
    Command{"hide_waveform_popover", Runs::async, hide_waveform_popover},
    Command{"get_terms", Runs::sync, get_terms},
    Command{"refresh_terms", Runs::async, refresh_terms},
    Command{"add_user_term", Runs::async, add_user_term, kAddTermArgs},
    Command{"update_user_term", Runs::async, update_user_term, kUpdateTermArgs},
    Command{"delete_user_term", Runs::async, delete_user_term, kTermIdArgs},
    Command{"get_project_terms", Runs::sync, get_project_terms},
    Command{"set_project_dir", Runs::async, set_project_dir, kProjectDirArgs},
    Command{"rescan_project", Runs::async, rescan_project},
    Command{"peek_pending_oauth_code", Runs::sync, peek_pending_oauth_code},
    // Read the kept folder, and wait for the service: off the main loop.
    Command{"get_kept_recordings", Runs::async, get_kept_recordings},
    Command{"retry_kept_recordings", Runs::async, retry_kept_recordings, kKeptIdArgs},
    Command{"discard_kept_recordings", Runs::async, discard_kept_recordings, kKeptIdArgs},
    // The clipboard and the review window live on the main thread; nothing here waits.
    Command{"get_sent_again", Runs::sync, get_sent_again},
    Command{"copy_sent_again", Runs::sync, copy_sent_again},
    Command{"dismiss_sent_again", Runs::sync, dismiss_sent_again},
};

}  // namespace

// The span points into a constexpr array with static storage, so it stays valid for the whole run
// and callers need not copy it.
std::span<const Command> command_table() { return kCommands; }

// Passes on dispatch's own result unchanged. Lookup, argument description and choice of thread
// come from the table, so a new command needs no change here.
bool dispatch_command(host::App& app, host::Invocation& call) { return dispatch(command_table(), app, call); }

}  // namespace sayo::commands
