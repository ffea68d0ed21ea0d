#include "commands/kept_commands.hpp"

#include "commands/output_bridge.hpp"
#include "state/retry.hpp"

namespace sayo::commands {
namespace {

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

std::expected<void, std::string> retry_kept_recordings(host::App& app, const AppData& data,
                                                       const std::optional<std::string>& session_id) {
  if (!data.kept) return std::unexpected(no_store());
  const state::RetryDeps deps{data.api, data.credentials, data.kept};
  auto emit = [&app](state::StateOutput output) { handle_state_output(app, output); };
  if (session_id) return state::retry_kept(deps, *session_id, emit);
  return state::retry_all_kept(deps, emit);
}

std::expected<void, std::string> discard_kept_recordings(const AppData& data,
                                                         const std::optional<std::string>& session_id) {
  if (!data.kept) return std::unexpected(no_store());
  return state::discard_kept(*data.kept, session_id);
}

}  // namespace sayo::commands
