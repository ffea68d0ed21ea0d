// The kept recordings as the pages see them (state/kept.hpp): their list, sending them again
// and discarding them, and "kept-recordings-changed", emitted with the new list whenever the
// set changes. The outputs of a retry go through the output bridge's own handling, so its
// transcript reaches the clipboard, the latest transcript and the review window like any other.
//
// Threads: the commands run as tasks on the async runtime (they read files and wait for the
// service); the event goes out on whichever thread changed the set.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "commands/app_data.hpp"
#include "host/host.hpp"
#include "json/strict.hpp"

namespace sayo::commands {

inline constexpr std::string_view kKeptRecordingsChanged = "kept-recordings-changed";

// The kept recordings, newest first: [{session_id, time, duration_seconds, chunk_count,
// error: {kind, message}}]; an empty list without a store.
json::OrderedJson kept_recordings(const AppData& data);

// Emits "kept-recordings-changed" with the list at every change of `data.kept`.
void announce_kept_changes(host::App& app, const AppData& data);

// One recording (`session_id`) or all of them, oldest first; null, or the error shown.
std::expected<void, std::string> retry_kept_recordings(host::App& app, const AppData& data,
                                                       const std::optional<std::string>& session_id);
std::expected<void, std::string> discard_kept_recordings(const AppData& data,
                                                         const std::optional<std::string>& session_id);

}  // namespace sayo::commands
