#include "state/pipeline.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <limits>
#include <mutex>
#include <random>
#include <system_error>
#include <utility>

#include "json/strict.hpp"
#include "log/log.hpp"
#include "paste/text_injector.hpp"
#include "runtime/task.hpp"
#include "state/files.hpp"
#include "state/kept.hpp"
#include "state/upload.hpp"

namespace sayo::state {
namespace {

using Segments = std::vector<audio::Mp3Segment>;

// Why a stage ended the dictation early.
struct Stop {
  bool cancelled = false;
  output::Error error{};      // what the user is told, before any word on keeping
  bool keep = false;          // the recording is worth keeping (its upload failed)
  bool tmp_failed = false;    // the temporary folder could not take it: it goes to the kept folder

  static Stop cancel() { return Stop{true}; }
  static Stop fail(output::Error error, bool keep = false, bool tmp_failed = false) {
    return Stop{false, std::move(error), keep, tmp_failed};
  }
};

template <typename T>
using Stage = std::expected<T, Stop>;

output::Error failure(ErrorKind kind, std::string message) {
  return output::Error{kind, std::nullopt, std::move(message), std::nullopt};
}

std::vector<TermPayload> copy_terms(const Deps& deps) {
  if (!deps.project || !deps.project->enabled()) return {};
  auto active = deps.project->active_terms();
  return active ? std::move(*active) : std::vector<TermPayload>{};
}

double recorded_seconds(const audio::StreamEncoder& audio) {
  const std::uint32_t rate = audio.sample_rate();
  return rate == 0 ? 0.0 : static_cast<double>(audio.frames_in()) / rate;
}

// The user id of the signed-in account, which a kept recording names.
std::optional<std::uint64_t> signed_in_user(const Deps& deps) {
  if (!deps.account) return std::nullopt;
  auto account = deps.account->get();
  return account ? std::optional<std::uint64_t>(account->user.id) : std::nullopt;
}

// The one way out of a dictation. end() says how it ended; the destructor then sends the error
// (saying whether the recording was kept), keeps or drops the recording, removes the session's
// chunk files and reports Idle. A pipeline that unwinds (it crashed) still keeps what it had;
// the task's guard reports that failure and its Idle.
class Dictation {
 public:
  explicit Dictation(PipelineInput& input) : input_(input), deps_(*input.deps) {}
  Dictation(const Dictation&) = delete;
  Dictation& operator=(const Dictation&) = delete;

  ~Dictation() noexcept {
    const bool unwinding = std::uncaught_exceptions() > exceptions_;
    try {
      finish(unwinding);
    } catch (const std::exception& e) {
      log::error(kLogTarget, "dictation could not be ended cleanly", {{"err", e.what()}});
    } catch (...) {
      log::error(kLogTarget, "dictation could not be ended cleanly");
    }
    if (!unwinding) input_.report(AppState::idle);
  }

  // The recording is in segments: it gets its session id and becomes an upload in flight,
  // written to the kept folder at once. The client is taken with the account it names and
  // sends every chunk, so an account signed in meanwhile gets no part of it.
  void start(Segments segments, std::vector<TermPayload> terms, double seconds) {
    client_ = deps_.api->copy();
    segments_ = std::make_shared<const Segments>(std::move(segments));
    terms_ = std::move(terms);
    session_id_ = new_session_id();
    if (deps_.kept) {
      KeptRecord record;
      record.session_id = session_id_;
      record.user_id = signed_in_user(deps_);
      // No account known (the start-up check failed offline): the token it goes with says whose
      // it is, by its digest alone.
      if (!record.user_id && client_.token) record.token_sha256 = token_digest(*client_.token);
      record.time = deps_.kept->now();
      record.duration_seconds = seconds;
      record.model = deps_.model;
      record.terms = terms_;
      record.chunks.resize(segments_->size());
      in_flight_ = deps_.kept->begin(std::move(record), segments_);
    }
    input_.arriving.reset();  // in the kept folder now, or it never will be
  }

  const std::string& session_id() const { return session_id_; }
  const api::SayoApiClient& client() const { return client_; }
  const Segments& segments() const { return *segments_; }
  const std::vector<TermPayload>& terms() const { return terms_; }

  // A chunk's reply; written to the kept folder while more chunks follow (the last one's write
  // would only delay the typing that comes right after it).
  void replied(std::uint32_t index, const api::TranscribeResponse& reply, bool more) {
    if (!in_flight_) return;
    in_flight_->set_reply(index, reply);
    if (more) deps_.kept->save_replies(in_flight_);
  }

  void end(Stop stop) { stop_ = std::move(stop); }

 private:
  // The kind and message a kept recording carries.
  struct Kept {
    std::string kind;
    std::string message;
  };

  // Whether the recording stays, and with what error: a failed upload, a pause, a quit or a
  // crash keep it; the user's own cancel, a success and a failure after the transcript came
  // back do not, but for typing a quit cut short: the clipboard and the review window, the
  // transcript's other homes, go with the application.
  std::optional<Kept> kept_as(bool unwinding) const {
    const bool cancelled = unwinding ? input_.cancel.is_cancelled() : stop_ && stop_->cancelled;
    const bool quitting = input_.cancel.is_cancelled() && input_.why_cancelled() == StopReason::quit;
    const Kept interrupted{std::string(texts::kInterruptedKind), std::string(texts::kInterrupted)};
    if (cancelled) {
      switch (input_.why_cancelled()) {
        case StopReason::discard: return std::nullopt;
        case StopReason::pause: return Kept{std::string(texts::kPausedKind), std::string(texts::kPaused)};
        case StopReason::quit: return interrupted;
      }
    }
    if (unwinding) return Kept{std::string(json_name(ErrorKind::client)), std::string(texts::kCrashed)};
    if (stop_ && stop_->keep) return Kept{std::string(json_name(stop_->error.kind)), stop_->error.message};
    if (stop_ && stop_->error.kind == ErrorKind::injector && quitting) return interrupted;
    return std::nullopt;
  }

  void finish(bool unwinding) {
    std::optional<Kept> kept;
    std::optional<std::string> not_kept;
    if (!session_id_.empty()) {
      // Without a folder for kept recordings nothing is kept, and nothing is said about it.
      if (deps_.kept) kept = kept_as(unwinding);
      if (in_flight_) {
        std::optional<KeptRecord> record;
        if (kept) {
          record = in_flight_->record();
          record->error_kind = kept->kind;
          record->error_message = kept->message;
        }
        if (auto ended = deps_.kept->end(in_flight_, std::move(record)); !ended) {
          log::error(kLogTarget, "recording could not be kept", {{"err", ended.error()}});
          not_kept = ended.error();
        }
      }
      cleanup_tmp(deps_.tmp_dir, session_id_);
    }
    if (unwinding || !stop_) return;
    if (stop_->cancelled) {
      // A pause says what became of the recording; a cancel and a quit say nothing.
      if (!kept || input_.why_cancelled() != StopReason::pause) return;
      stop_->error = failure(ErrorKind::client, kept->message);
    }
    if (kept) stop_->error.message = said(stop_->error.message, not_kept);
    input_.emit(stop_->error);
  }

  // The error's message with one more sentence on whether the recording was kept.
  std::string said(const std::string& message, const std::optional<std::string>& not_kept) {
    if (not_kept) return texts::not_kept(message, *not_kept, stop_->tmp_failed);
    stop_->error.kept_session_id = session_id_;
    return texts::kept(message);
  }

  PipelineInput& input_;
  const Deps& deps_;
  const int exceptions_ = std::uncaught_exceptions();
  api::SayoApiClient client_;
  std::shared_ptr<const Segments> segments_;
  std::vector<TermPayload> terms_;
  std::string session_id_;
  std::shared_ptr<InFlight> in_flight_;
  std::optional<Stop> stop_;
};

Stage<Segments> encode_stage(PipelineInput& input, const Encoder& encode) {
  auto encoded = rt::spawn_blocking([&encode, audio = std::move(input.audio)]() mutable {
                   return encode(std::move(audio));
                 }).join();
  if (!encoded) {
    log::error(kLogTarget, "encoding ended abnormally", {{"err", encoded.error().message}});
    return std::unexpected(Stop::fail(failure(ErrorKind::client, texts::encode_join(encoded.error().message))));
  }
  if (!*encoded) {
    log::error(kLogTarget, "encoding failed", {{"err", encoded->error().debug()}});
    return std::unexpected(
        Stop::fail(failure(ErrorKind::client, texts::encode_failed(encoded->error().message()))));
  }
  return std::move(**encoded);
}

// Uploads the chunks one after another, each written to the temporary folder just before its
// upload and removed right after it.
Stage<std::vector<api::TranscribeResponse>> upload_stage(const PipelineInput& input, Dictation& dictation) {
  const Deps& deps = *input.deps;
  std::error_code ignored;
  std::filesystem::create_directories(deps.tmp_dir, ignored);
  const auto& segments = dictation.segments();
  const auto total = static_cast<std::uint32_t>(segments.size());
  std::vector<api::TranscribeResponse> replies;
  replies.reserve(segments.size());
  for (std::uint32_t i = 0; i < total; ++i) {
    if (input.cancel.is_cancelled()) return std::unexpected(Stop::cancel());
    const std::filesystem::path file = chunk_path(deps.tmp_dir, dictation.session_id(), i);
    if (auto written = write_file(file, segments[i]); !written) {
      log::error(kLogTarget, "chunk file could not be written", {{"err", written.error()}});
      return std::unexpected(
          Stop::fail(failure(ErrorKind::client, texts::write_tmp(written.error())), true, true));
    }

    const api::SayoApiClient& client = dictation.client();
    const ChunkUpload upload{file, deps.model, dictation.session_id(), i, total, &dictation.terms()};
    auto reply = transcribe_chunk_with_terms(client, upload, &input.cancel);
    std::filesystem::remove(file, ignored);

    // A failure seen after the cancellation is the abandoned request, not something to report.
    if (!reply && input.cancel.is_cancelled()) return std::unexpected(Stop::cancel());
    if (!reply) {
      if (reply.error().kind() == api::ApiErrorKind::Unauthorized)
        forget_rejected_token(deps.api, deps.credentials, client.token);
      return std::unexpected(Stop::fail(api_error_output(reply.error()), true));
    }
    dictation.replied(i, *reply, i + 1 < total);
    replies.push_back(std::move(*reply));
  }
  return replies;
}

Stage<InjectorKind> inject_stage(const Deps& deps, const std::string& text) {
  auto injected = rt::spawn_blocking([injector = deps.injector, text]() -> std::expected<InjectorKind, std::string> {
                    if (!injector) return std::unexpected(std::string("no text injector available"));
                    return injector->inject(text);
                  }).join();
  if (!injected) {
    log::error(kLogTarget, "typing ended abnormally", {{"err", injected.error().message}});
    return std::unexpected(Stop::fail(failure(ErrorKind::injector, texts::inject_join(injected.error().message))));
  }
  if (!*injected) return std::unexpected(Stop::fail(failure(ErrorKind::injector, injected->error())));
  return **injected;
}

}  // namespace

std::string new_session_id() {
  std::random_device device;
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const std::uint32_t word = device();
    for (std::size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id.push_back('-');
    id.push_back(kHex[bytes[i] >> 4]);
    id.push_back(kHex[bytes[i] & 0x0f]);
  }
  return id;
}

std::filesystem::path chunk_path(const std::filesystem::path& dir, std::string_view session_id, std::uint32_t index) {
  return dir / chunk_name(session_id, index);
}

void cleanup_tmp(const std::filesystem::path& dir, std::string_view session_id) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const std::string name = it->path().filename().string();
    if (!json::valid_utf8(name) || !name.starts_with(session_id)) continue;
    std::error_code ignored;
    if (!it->is_directory(ignored)) std::filesystem::remove(it->path(), ignored);
  }
}

// Compare-and-clear of the rejected token: a sign-in that stored or installed a newer token
// while the upload was in flight must not be undone by this late 401.
void forget_rejected_token(const api::SharedApi& api, const std::shared_ptr<credentials::CredentialStore>& credentials,
                           const std::optional<std::string>& used_token) {
  if (used_token && credentials) {
    auto stored = credentials->load_token();
    // An unreadable store cannot show a newer sign-in; the rejected token is what it holds.
    if (!stored || *stored == used_token) (void)credentials->delete_token();
  }
  if (api) {
    std::lock_guard lock(api->mutex);
    if (api->client.token == used_token) api->client.token.reset();
  }
}

output::TranscriptionDone transcription_done(const std::vector<api::TranscribeResponse>& replies,
                                             std::string session_id, InjectorKind injector) {
  output::TranscriptionDone done;
  std::uint64_t seconds = 0;
  for (std::size_t i = 0; i < replies.size(); ++i) {
    if (i > 0) done.text += ' ';
    done.text += replies[i].transcript;
    seconds += replies[i].duration_seconds;
  }
  done.chars = count_chars(done.text);
  done.seconds = static_cast<std::uint32_t>(std::min<std::uint64_t>(seconds, std::numeric_limits<std::uint32_t>::max()));
  if (!replies.empty()) {
    done.tier = replies.back().tier;
    done.remaining_free_seconds = replies.back().remaining_free_seconds;
    done.balance_cents = replies.back().balance_cents;
  }
  done.session_id = std::move(session_id);
  done.injector = injector;
  return done;
}

void run_pipeline(PipelineInput input) {
  run_pipeline(std::move(input), [](audio::StreamEncoder audio) { return audio.close(); });
}

void run_pipeline(PipelineInput input, const Encoder& encode) {
  Dictation dictation(input);
  const double seconds = recorded_seconds(input.audio);
  auto segments = encode_stage(input, encode);
  if (!segments) return dictation.end(std::move(segments.error()));
  if (segments->empty()) return;  // nothing was said: no session, no output

  dictation.start(std::move(*segments), copy_terms(*input.deps), seconds);
  input.report(AppState::uploading);
  if (!dictation.terms().empty())
    log::debug(kLogTarget, "sending project terms with audio", {{"count", dictation.terms().size()}});

  auto replies = upload_stage(input, dictation);
  if (!replies) return dictation.end(std::move(replies.error()));

  input.report(AppState::injecting);
  output::TranscriptionDone done = transcription_done(*replies, dictation.session_id(), InjectorKind::direct);
  auto typed = inject_stage(*input.deps, done.text);
  // Typed or not, the transcript reaches the clipboard and the review window; a typing error
  // follows it.
  done.injector = typed ? *typed : InjectorKind::none;
  input.emit(std::move(done));
  if (!typed) dictation.end(std::move(typed.error()));
}

}  // namespace sayo::state
