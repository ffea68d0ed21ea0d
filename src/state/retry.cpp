#include "state/retry.hpp"

#include <algorithm>
#include <limits>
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

// Who sends a recording: the signed-in account, with the client taken at the check, which sends
// every chunk of it so an account switched meanwhile gets none of them.
struct Sender {
  api::SayoApiClient client;
  std::uint64_t user_id = 0;
};

// A recording goes only with the account it names, or, naming none, with the account holding
// the token it was kept with; none: it is not the signed-in account's.
std::optional<Sender> sender_for(const RetryDeps& deps, const KeptRecord& record) {
  Sender sender{deps.api->copy(), 0};
  const auto account = deps.account ? deps.account->get() : std::nullopt;
  if (!account) return std::nullopt;
  sender.user_id = account->user.id;
  if (record.user_id) {
    if (*record.user_id != sender.user_id) return std::nullopt;
  } else if (!record.token_sha256 || !sender.client.token ||
             *record.token_sha256 != token_digest(*sender.client.token)) {
    return std::nullopt;
  }
  return sender;
}

// Uploads the chunks still missing; each transcript that comes back is written to the record at
// once, so a quit meanwhile loses none of them (and a damaged record is whole again).
std::expected<void, api::ApiError> send_missing(const RetryDeps& deps, const api::SayoApiClient& client,
                                                KeptRecord& record) {
  const std::uint32_t total = record.chunk_count();
  for (std::uint32_t i = 0; i < total; ++i) {
    if (record.chunks[i]) continue;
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

// One recording's try: its record now holding every transcript, or the failure it is kept with.
std::expected<KeptRecord, output::Error> attempt(const RetryDeps& deps, const Sender& sender, KeptRecord record) {
  log::info(kLogTarget, "sending a kept recording again",
            {{"session", record.session_id},
             {"missing", std::count_if(record.chunks.begin(), record.chunks.end(), [](const auto& c) { return !c; })}});
  if (record.chunks.empty()) {
    return std::unexpected(output::Error{ErrorKind::client, std::nullopt,
                                         "Nothing of this recording is left to send.", std::nullopt});
  }
  record.user_id = sender.user_id;  // kept again, it names its account from now on
  if (record.damaged()) {
    record.model = deps.model;
    record.time = record.time > 0 ? record.time : deps.kept->now();
  }
  if (auto sent = send_missing(deps, sender.client, record); !sent) {
    output::Error error = api_error_output(sent.error());
    record.error_kind = std::string(json_name(error.kind));
    record.error_message = error.message;
    if (auto saved = deps.kept->update(record); !saved)
      log::warn(kLogTarget, "kept recording not updated", {{"err", saved.error()}});
    error.kept_session_id = record.session_id;
    return std::unexpected(std::move(error));
  }
  return record;
}

// One delivery of every recording sent whole, oldest first, then their removal: should a
// removal fail, a second copy is kept, not none.
void deliver(const RetryDeps& deps, const std::vector<KeptRecord>& done, const EmitOutput& emit) {
  if (done.empty()) return;
  output::TranscriptionDone all;
  std::uint64_t seconds = 0;
  for (const auto& record : done) {
    std::vector<api::TranscribeResponse> replies;
    for (const auto& chunk : record.chunks) replies.push_back(transcribe_response(*chunk));
    output::TranscriptionDone one = transcription_done(replies, record.session_id, InjectorKind::none);
    if (!all.text.empty()) all.text += "\n\n";
    all.text += one.text;
    seconds += one.seconds;
    all.tier = one.tier;
    all.remaining_free_seconds = one.remaining_free_seconds;
    all.balance_cents = one.balance_cents;
    all.session_id = one.session_id;
  }
  all.chars = count_chars(all.text);
  all.seconds = static_cast<std::uint32_t>(std::min<std::uint64_t>(seconds, std::numeric_limits<std::uint32_t>::max()));
  all.injector = InjectorKind::none;
  // Held until copied or dismissed, before the recordings go: a quit from here on loses none of
  // it. Not held, the recordings stay, every transcript in them, for a later Try again.
  auto held = deps.kept->hold_sent_again(all.text);
  if (!held) log::warn(kLogTarget, "transcripts sent again not held", {{"err", held.error()}});
  emit(std::move(all));
  if (!held) return;
  for (const auto& record : done) {
    if (auto removed = deps.kept->remove(record.session_id); !removed)
      log::warn(kLogTarget, "sent recording not removed", {{"err", removed.error()}});
  }
}

// The failures of one try as one error: one alone as it came, with the kept sentence; several
// with what was sent.
output::Error together(const std::vector<output::Error>& failures, std::size_t sent) {
  output::Error error = failures.front();
  if (failures.size() == 1 && sent == 0) {
    error.message = texts::kept(error.message);
    return error;
  }
  error.message = texts::some_sent(sent, sent + failures.size(), failures);
  // Its toast offers to try one recording again; with several, the home screen offers them all.
  if (failures.size() > 1) error.kept_session_id.reset();
  return error;
}

json::OrderedJson ids_json(const std::vector<std::string>& ids) {
  json::OrderedJson list = json::OrderedJson::array();
  for (const auto& id : ids) list.push_back(id);
  return list;
}

}  // namespace

json::OrderedJson RetryReport::to_json() const {
  json::OrderedJson object = json::OrderedJson::object();
  object["sent"] = ids_json(sent);
  object["failed"] = ids_json(failed);
  object["busy"] = ids_json(busy);
  object["waiting"] = ids_json(waiting);
  return object;
}

std::expected<void, std::string> retry_kept(const RetryDeps& deps, std::string_view session_id, const EmitOutput& emit) {
  Claim claim(*deps.kept, session_id);
  if (!claim.held()) return std::unexpected(texts::recording_busy());
  auto loaded = deps.kept->load(session_id);
  if (!loaded) return std::unexpected(loaded.error());
  const auto sender = sender_for(deps, *loaded);
  if (!sender) {
    // Said where the user pressed, too: the toast that offered it leaves the answer to this.
    emit(error_output(ErrorKind::client, texts::other_account()));
    return std::unexpected(texts::other_account());
  }
  auto sent = attempt(deps, *sender, std::move(*loaded));
  if (!sent) {
    output::Error error = together({sent.error()}, 0);
    std::string answer = error.message;
    emit(std::move(error));
    return std::unexpected(std::move(answer));
  }
  deliver(deps, {*sent}, emit);
  return {};
}

RetryReport retry_all_kept(const RetryDeps& deps, const EmitOutput& emit) {
  RetryReport report;
  std::vector<KeptRecord> all = deps.kept->list();
  std::reverse(all.begin(), all.end());
  std::vector<std::unique_ptr<Claim>> claims;  // held until the delivered ones are removed
  std::vector<KeptRecord> done;
  std::vector<output::Error> failures;
  for (const auto& listed : all) {
    const auto sender = sender_for(deps, listed);
    if (!sender) {
      report.waiting.push_back(listed.session_id);
      continue;
    }
    auto claim = std::make_unique<Claim>(*deps.kept, listed.session_id);
    if (!claim->held()) {
      report.busy.push_back(listed.session_id);
      continue;
    }
    claims.push_back(std::move(claim));
    auto record = deps.kept->load(listed.session_id);  // as it is now, not as it was listed
    if (!record) continue;
    auto sent = attempt(deps, *sender, std::move(*record));
    if (sent) {
      done.push_back(std::move(*sent));
      report.sent.push_back(listed.session_id);
    } else {
      failures.push_back(std::move(sent.error()));
      report.failed.push_back(listed.session_id);
    }
  }
  deliver(deps, done, emit);
  if (!failures.empty()) emit(together(failures, done.size()));
  return report;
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
