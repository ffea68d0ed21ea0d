// The transcription pipeline: the task that turns one finished recording into typed text. It
// closes the recording's MP3 segments (encoded while it was recorded) on the blocking pool,
// writes each as a chunk file <tmp>/<session id>-<i>.mp3 just before its upload and removes it
// right after, uploads the chunks one after another with the active project's terms, joins the
// transcripts, types them on the blocking pool and reports transcription_done. It speaks to the machine only through
// PipelineProgress events and to the shell only through outputs, and always ends by reporting
// Idle after its own outputs.
//
// run_pipeline blocks its thread (an async-pool task) for the whole dictation; it is the
// Deps::run_pipeline the set-up installs. The helpers are callable from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/error.hpp"
#include "api/records.hpp"
#include "audio/error.hpp"
#include "audio/mp3.hpp"
#include "runtime/channel.hpp"
#include "state/deps.hpp"
#include "state/events.hpp"

namespace sayo::state {

// What turns the recording into its MP3 segments; the pipeline's own closes the stream.
using Encoder = std::function<std::expected<std::vector<audio::Mp3Segment>, audio::Error>(audio::StreamEncoder)>;

void run_pipeline(PipelineInput input);
// The same with another encoder in place of closing the stream (tests).
void run_pipeline(PipelineInput input, const Encoder& encode);

// A random UUID version 4, hyphenated, lower-case (36 characters).
std::string new_session_id();

// <dir>/<session id>-<index>.mp3
std::filesystem::path chunk_path(const std::filesystem::path& dir, std::string_view session_id, std::uint32_t index);

// Removes every entry of `dir` whose UTF-8 name starts with the session id; failures are
// skipped silently.
void cleanup_tmp(const std::filesystem::path& dir, std::string_view session_id);

// The error output for a failed upload: kind, message, reason and actionable URL.
output::Error api_error_output(const api::ApiError& error);

// The quota page for a reason: "/team" for the team reasons, the bare origin for "no_team",
// "/billing" otherwise; always under the fixed web origin.
std::string quota_url(const std::optional<std::string>& reason);

// Emits the error output of a failed upload. On Unauthorized the rejected token is forgotten
// first: the stored token is deleted and the client's token cleared, each only while it is
// still `used_token`, so a sign-in made during the upload survives.
void handle_api_error(const api::ApiError& error, const Deps& deps, const rt::Sender<StateOutput>& outputs,
                      const std::optional<std::string>& used_token);

// The transcription_done output of the replies, in chunk order.
output::TranscriptionDone transcription_done(const std::vector<api::TranscribeResponse>& replies,
                                             std::string session_id, InjectorKind injector);

}  // namespace sayo::state
