#include "state/retry.hpp"

#include <algorithm>
#include <vector>

#include "log/log.hpp"
#include "state/messages.hpp"
#include "state/pipeline.hpp"
#include "state/upload.hpp"

namespace sayo::state {
namespace {

// Released on every path: a recording is worked on by one action at a time.
class Claim {
 public:
  Claim(KeptRecordings& kept, std::string_view session_id)
      : kept_(kept), session_id_(session_id), held_(kept.claim(session_id)) {}
  ~Claim() {
    if (held_) kept_.release(session_id_);
  }
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;
  bool held() const { return held_; }

 private:
  KeptRecordings& kept_;
  std::string session_id_;
  bool held_;
};

// Uploads the chunks still missing; each transcript that comes back is written to the record at
// once, so a quit meanwhile loses none of them.
std::expected<void, api::ApiError> send_missing(const RetryDeps& deps, KeptRecord& record) {
  const std::uint32_t total = record.chunk_count();
  for (std::uint32_t i = 0; i < total; ++i) {
    if (record.chunks[i]) continue;
    const api::SayoApiClient client = deps.api->copy();
    const ChunkUpload upload{deps.kept->chunk_file(record.session_id, i), record.model, record.session_id, i, total,
                             &record.terms};
    auto reply = transcribe_chunk_with_terms(client, upload);
    if (!reply) {
      if (reply.error().kind() == api::ApiErrorKind::Unauthorized)
        forget_rejected_token(deps.api, deps.credentials, client.token);
      return std::unexpected(reply.error());
    }
    record.chunks[i] = kept_reply(*reply);
    if (auto saved = deps.kept->update(record); !saved)
      log::warn(kLogTarget, "kept recording not updated", {{"err", saved.error()}});
  }
  return {};
}

}  // namespace

std::expected<void, std::string> retry_kept(const RetryDeps& deps, std::string_view session_id, const EmitOutput& emit) {
  Claim claim(*deps.kept, session_id);
  if (!claim.held()) return std::unexpected(texts::recording_busy());
  auto loaded = deps.kept->load(session_id);
  if (!loaded) return std::unexpected(loaded.error());
  KeptRecord record = std::move(*loaded);
  log::info(kLogTarget, "sending a kept recording again",
            {{"session", record.session_id},
             {"missing", std::count_if(record.chunks.begin(), record.chunks.end(), [](const auto& c) { return !c; })}});

  if (auto sent = send_missing(deps, record); !sent) {
    output::Error error = api_error_output(sent.error());
    record.error_kind = std::string(json_name(error.kind));
    record.error_message = error.message;
    if (auto saved = deps.kept->update(record); !saved)
      log::warn(kLogTarget, "kept recording not updated", {{"err", saved.error()}});
    error.message = texts::kept(error.message);
    error.kept_session_id = record.session_id;
    std::string answer = error.message;
    emit(std::move(error));
    return std::unexpected(std::move(answer));
  }

  std::vector<api::TranscribeResponse> replies;
  for (const auto& chunk : record.chunks) replies.push_back(transcribe_response(*chunk));
  // Reported before the recording goes: should the removal fail, a second copy is kept, not none.
  emit(transcription_done(replies, record.session_id, InjectorKind::none));
  if (auto removed = deps.kept->remove(record.session_id); !removed)
    log::warn(kLogTarget, "sent recording not removed", {{"err", removed.error()}});
  return {};
}

std::expected<void, std::string> retry_all_kept(const RetryDeps& deps, const EmitOutput& emit) {
  std::vector<KeptRecord> all = deps.kept->list();
  std::reverse(all.begin(), all.end());
  for (const auto& record : all) {
    if (auto sent = retry_kept(deps, record.session_id, emit); !sent) return sent;
  }
  return {};
}

std::expected<void, std::string> discard_kept(KeptRecordings& kept, const std::optional<std::string>& session_id) {
  if (session_id) {
    Claim claim(kept, *session_id);
    if (!claim.held()) return std::unexpected(texts::recording_busy());
    return kept.remove(*session_id);
  }
  for (const auto& record : kept.list()) {
    Claim claim(kept, record.session_id);
    if (!claim.held()) continue;  // being sent: it goes once it is through
    if (auto removed = kept.remove(record.session_id); !removed)
      log::warn(kLogTarget, "kept recording not removed", {{"err", removed.error()}});
  }
  return {};
}

}  // namespace sayo::state
