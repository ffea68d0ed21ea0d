// What the dictation engine's pipeline tells the user, all in one place: the error output of a
// failed upload (its kind, message, reason and web page), the texts of the failures of its
// other stages, and the sentence that says a failed recording was kept. Pure functions; any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/error.hpp"
#include "state/events.hpp"

namespace sayo::state {

// The error output for a failed upload: kind, message, reason and actionable URL.
output::Error api_error_output(const api::ApiError& error);

// The quota page for a reason: "/team" for the team reasons, the bare origin for "no_team",
// "/billing" otherwise; always under the fixed web origin.
std::string quota_url(const std::optional<std::string>& reason);

namespace texts {

inline constexpr std::string_view kSignInAgain = "Please sign in again.";
// Added to a failure's message once its recording is kept.
inline constexpr std::string_view kKept = "The recording is kept, so you can try again.";
// The error a quit gives a recording it kept while it was being sent.
inline constexpr std::string_view kInterruptedKind = "interrupted";
inline constexpr std::string_view kInterrupted = "Sayo quit before the recording was sent.";
// The error a pause gives a recording it stopped before it was sent.
inline constexpr std::string_view kPausedKind = "paused";
inline constexpr std::string_view kPaused = "Sayo was paused before the recording was sent.";
// The error kept with a recording whose pipeline crashed.
inline constexpr std::string_view kCrashed = "Sending the recording stopped unexpectedly.";

std::string encode_join(std::string_view why);    // "encode join: …"
std::string encode_failed(std::string_view why);  // "encode failed: …"
std::string write_tmp(std::string_view why);      // "write tmp: …"
std::string inject_join(std::string_view why);    // "inject join: …"
std::string server_trouble(std::string_view carried);
std::string network_trouble(std::string_view carried);

// The message followed by the kept sentence.
std::string kept(std::string_view message);
// The message followed by why the recording could not be kept; `either` when the temporary
// folder had already failed.
std::string not_kept(std::string_view message, std::string_view why, bool either);
// The answer of a retry or discard that names no kept recording.
std::string no_such_recording(std::string_view session_id);
// The answer of an action on a recording another action is working on.
std::string recording_busy();
// The answer of a try of a recording that another account made (or that names none).
std::string other_account();
// The failures of a try of several kept recordings, told together with what was sent, and the
// kept sentence: "2 of 3 recordings were sent; 1 was refused: audio: too short. The recording
// is kept, so you can try again."
std::string some_sent(std::size_t sent, std::size_t tried, const std::vector<output::Error>& failures);

}  // namespace texts
}  // namespace sayo::state
