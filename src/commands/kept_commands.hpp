// The kept recordings as the pages see them (state/kept.hpp): their list, sending them again
// and discarding them, and "kept-recordings-changed", emitted with the new list whenever the
// set changes. The outputs of a retry go through the output bridge's own handling, so its
// transcript reaches the clipboard, the latest transcript and the review window like any other.
//
// A transcript sent again is never typed, so the clipboard and the review window are its only
// home, and the next dictation (or a quit) takes both: it is also held as "sent again" in the
// kept folder (every one not yet copied, joined by a blank line; state/kept.hpp), also across a
// restart, until the user copies it from the home screen or dismisses it; "sent-again-changed"
// (true or false) says whether there is any.
//
// Threads: the retry and discard commands and the list run as tasks on the async runtime (they
// read files and wait for the service); the sent-again commands run on the main thread, where
// the clipboard is; the events go out on whichever thread made the change.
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
inline constexpr std::string_view kSentAgainChanged = "sent-again-changed";

// The kept recordings, newest first: [{session_id, user_id, time, duration_seconds,
// chunk_count, error: {kind, message}}]; an empty list without a store.
json::OrderedJson kept_recordings(const AppData& data);

// Emits "kept-recordings-changed" with the list at every change of `data.kept`.
void announce_kept_changes(host::App& app, const AppData& data);

// One recording (`session_id`: null, or the error shown), or every one of the signed-in
// account, oldest first (what became of each: state::RetryReport's JSON).
std::expected<json::OrderedJson, std::string> retry_kept_recordings(host::App& app, const AppData& data,
                                                                    const std::optional<std::string>& session_id);
std::expected<void, std::string> discard_kept_recordings(const AppData& data,
                                                         const std::optional<std::string>& session_id);

// Whether a transcript sent again waits to be copied.
bool has_sent_again(const AppData& data);
// Puts the transcripts sent again on the clipboard (without waiting for it; should the copy fail
// they are held again) and in the review window, and lets them go; "nothing was sent again" when
// there is none. Main thread.
std::expected<void, std::string> copy_sent_again(host::App& app, const AppData& data);
// Lets them go without copying.
void dismiss_sent_again(host::App& app, const AppData& data);

}  // namespace sayo::commands
