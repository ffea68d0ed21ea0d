#include "commands/kept_commands.hpp"

#include <utility>
#include <variant>

#include "commands/output_bridge.hpp"
#include "log/log.hpp"
#include "state/retry.hpp"

namespace sayo::commands {
namespace {

constexpr std::string_view kTarget = "sayo_desktop_lib::commands";

std::string no_store() { return "recordings are not kept here"; }

}  // namespace

json::OrderedJson kept_recordings(const AppData& data) {
  json::OrderedJson list = json::OrderedJson::array();
  if (!data.kept) return list;
  for (const auto& record : data.kept->list()) list.push_back(record.summary());
  return list;
}

void announce_kept_changes(host::App& app, const AppData& data) {
  if (!data.kept) return;
  // The store outlives the callback's use: both live as long as the application.
  data.kept->on_changed([&app, kept = std::weak_ptr<state::KeptRecordings>(data.kept)] {
    auto store = kept.lock();
    if (!store) return;
    json::OrderedJson list = json::OrderedJson::array();
    for (const auto& record : store->list()) list.push_back(record.summary());
    (void)app.emit(kKeptRecordingsChanged, list);
  });
}

std::expected<json::OrderedJson, std::string> retry_kept_recordings(host::App& app, const AppData& data,
                                                                    const std::optional<std::string>& session_id) {
  if (!data.kept) return std::unexpected(no_store());
  std::string model;
  {
    std::shared_lock guard(data.settings->lock);
    model = data.settings->settings.model;
  }
  const state::RetryDeps deps{data.api, data.credentials, data.kept, data.account, std::move(model)};
  // A delivery is held by the retry itself, before its recordings go.
  auto emit = [&app, &data](state::StateOutput output) {
    if (std::holds_alternative<state::output::TranscriptionDone>(output))
      (void)app.emit(kSentAgainChanged, has_sent_again(data));
    handle_state_output(app, output);
  };
  if (!session_id) return state::retry_all_kept(deps, emit).to_json();
  if (auto sent = state::retry_kept(deps, *session_id, emit); !sent) return std::unexpected(std::move(sent.error()));
  return json::OrderedJson(nullptr);
}

std::expected<void, std::string> discard_kept_recordings(const AppData& data,
                                                         const std::optional<std::string>& session_id) {
  if (!data.kept) return std::unexpected(no_store());
  return state::discard_kept(*data.kept, session_id);
}

bool has_sent_again(const AppData& data) { return data.kept && data.kept->sent_again().has_value(); }

std::expected<void, std::string> copy_sent_again(host::App& app, const AppData& data) {
  std::optional<std::string> text = data.kept ? data.kept->take_sent_again() : std::nullopt;
  if (!text) return std::unexpected(std::string("nothing was sent again"));
  (void)app.emit(kSentAgainChanged, false);
  // The review page reads the latest transcript when it loads after the text went out.
  data.latest_transcript->set(*text);
  // Not waited for (the main loop never waits on the clipboard's owner); a failed copy holds the
  // text again, since the user has not got it.
  app.write_clipboard(*text, [&app, kept = data.kept, held = *text](host::Result copied) {
    if (copied) return;
    log::warn(kTarget, "clipboard write failed", {{"err", copied.error()}});
    if (auto again = kept->hold_sent_again(held, /*first=*/true); !again)
      log::warn(kTarget, "transcripts sent again not held again", {{"err", again.error()}});
    (void)app.emit(kSentAgainChanged, kept->sent_again().has_value());
  });
  if (auto opened = open_review_window(app, *text); !opened)
    log::warn(kTarget, "review window open failed", {{"err", opened.error()}});
  return {};
}

void dismiss_sent_again(host::App& app, const AppData& data) {
  if (data.kept) (void)data.kept->take_sent_again();
  (void)app.emit(kSentAgainChanged, false);
}

}  // namespace sayo::commands
