// Sending kept recordings again (state/kept.hpp): the chunks that have no transcript yet go to
// the service with the recording's own session id, model and terms, straight from the kept
// folder, one after another. Once every chunk has its transcript the joined text is reported as
// transcription_done with the injector "none" (it is not typed: the focus has long moved), so
// the shell puts it on the clipboard and in the review window, and the recording is removed. A
// new failure keeps it with the transcripts that did come back and the new error, and reports
// that error (with the kept sentence and the session id).
//
// Blocking; called from an IPC command's task. Outputs go through `emit` on the calling thread.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/client.hpp"
#include "credentials/credentials.hpp"
#include "state/events.hpp"
#include "state/kept.hpp"

namespace sayo::state {

struct RetryDeps {
  api::SharedApi api;  // the client's token at the time of each chunk is the one used
  std::shared_ptr<credentials::CredentialStore> credentials;
  std::shared_ptr<KeptRecordings> kept;
};

using EmitOutput = std::function<void(StateOutput)>;

// One kept recording; the error is the message the user was shown, or why nothing was sent
// (no such recording, another action on it).
std::expected<void, std::string> retry_kept(const RetryDeps& deps, std::string_view session_id, const EmitOutput& emit);

// The kept recordings one after another, oldest first, until one fails (whose error is the
// answer): with the service still down, the user hears of it once.
std::expected<void, std::string> retry_all_kept(const RetryDeps& deps, const EmitOutput& emit);

// Removes one kept recording, or every one not being sent when `session_id` is none.
std::expected<void, std::string> discard_kept(KeptRecordings& kept, const std::optional<std::string>& session_id);

}  // namespace sayo::state
