// Sending kept recordings again (state/kept.hpp): the chunks that have no transcript yet go to
// the service with the recording's own session id, model and terms, straight from the kept
// folder, one after another. A damaged record's segments all go, with the model of the
// settings and no terms. A recording is sent only with the account it names (its user id), or,
// naming none, with the signed-in account when it holds the token the recording names: one of
// another account, or naming neither, waits, and can only be discarded.
//
// Every recording sent whole is delivered in one transcription_done, oldest first, their texts
// joined by a blank line, with the injector "none" (it is not typed: the focus has long moved),
// so the shell puts it on the clipboard and in the review window, and held in the kept folder
// until the user copies or dismisses it; only then are they removed (kept, should it not be held).
// A new failure keeps its recording with the transcripts that did come back and its own error;
// the failures of one try are reported together in one error (with the kept sentence).
//
// Blocking; called from an IPC command's task. Outputs go through `emit` on the calling thread.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "api/session.hpp"
#include "credentials/credentials.hpp"
#include "json/strict.hpp"
#include "state/events.hpp"
#include "state/kept.hpp"

namespace sayo::state {

struct RetryDeps {
  api::SharedApi api;  // its token at a recording's account check sends every chunk of it
  std::shared_ptr<credentials::CredentialStore> credentials;
  std::shared_ptr<KeptRecordings> kept;
  std::shared_ptr<api::AccountSlot> account;  // the signed-in account; none: nobody's records go
  std::string model;                          // for a damaged record, whose own cannot be read
};

using EmitOutput = std::function<void(StateOutput)>;

// What one try came to, by session id, oldest first.
struct RetryReport {
  std::vector<std::string> sent;     // delivered and removed
  std::vector<std::string> failed;   // kept, with their new error
  std::vector<std::string> busy;     // being sent or discarded by another action: left alone
  std::vector<std::string> waiting;  // another account's (or nobody's): left alone
  // {"sent": [...], "failed": [...], "busy": [...], "waiting": [...]}
  json::OrderedJson to_json() const;
};

// One kept recording. The error is why nothing was sent (no such recording, another action on
// it, another account's), or the failure the user was shown.
std::expected<void, std::string> retry_kept(const RetryDeps& deps, std::string_view session_id, const EmitOutput& emit);

// Every recording of the signed-in account, oldest first, each tried whatever became of the
// others.
RetryReport retry_all_kept(const RetryDeps& deps, const EmitOutput& emit);

// Removes one kept recording, or every one not being sent when `session_id` is none.
std::expected<void, std::string> discard_kept(KeptRecordings& kept, const std::optional<std::string>& session_id);

}  // namespace sayo::state
