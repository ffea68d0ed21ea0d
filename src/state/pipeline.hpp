// The transcription pipeline: the task that turns one finished recording into typed text, in
// three stages. Encoding closes the recording's MP3 segments (encoded while it was recorded) on
// the blocking pool. Uploading writes each segment as a chunk file <tmp>/<session id>-<i>.mp3
// just before its upload and removes it right after, and posts the chunks one after another
// with the active project's terms. Typing joins the transcripts and types them on the blocking
// pool, then transcription_done is reported; a transcript that cannot be typed is still
// reported (injector "none", so it reaches the clipboard and the review window), followed by
// the typing error.
//
// One guard ends every dictation: it sends the error output, keeps a recording whose upload
// failed (for any reason but a cancel) in the kept folder (state/kept.hpp) and says so in the
// error, removes the session's chunk files, and reports Idle after the pipeline's own outputs.
// While its chunks are uploaded a recording is known to the kept folder as in flight, so a quit
// keeps it too, as it does one whose typing it cut short. The pipeline speaks to the machine only through PipelineProgress events and to
// the shell only through outputs; its user-facing texts are in state/messages.hpp.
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

#include "api/client.hpp"
#include "api/records.hpp"
#include "audio/error.hpp"
#include "audio/mp3.hpp"
#include "credentials/credentials.hpp"
#include "state/deps.hpp"
#include "state/events.hpp"
#include "state/messages.hpp"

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

// After an Unauthorized upload: the stored token is deleted and the client's token cleared,
// each only while it is still `used_token`, so a sign-in made during the upload survives.
void forget_rejected_token(const api::SharedApi& api, const std::shared_ptr<credentials::CredentialStore>& credentials,
                           const std::optional<std::string>& used_token);

// The transcription_done output of the replies, in chunk order.
output::TranscriptionDone transcription_done(const std::vector<api::TranscribeResponse>& replies,
                                             std::string session_id, InjectorKind injector);

}  // namespace sayo::state
