#include "state/pipeline.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <mutex>
#include <random>
#include <system_error>
#include <utility>

#include "build_config.hpp"
#include "json/strict.hpp"
#include "log/log.hpp"
#include "paste/text_injector.hpp"
#include "runtime/task.hpp"
#include "state/upload.hpp"

namespace sayo::state {
namespace {

// Writes the whole segment; a failed write removes the partial file so nothing of the
// recording is left behind.
std::expected<void, std::string> write_chunk(const std::filesystem::path& file, const audio::Mp3Segment& bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  auto fail = [&](int code) -> std::expected<void, std::string> {
    ::unlink(file.c_str());
    return std::unexpected(os_error_text(code));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return fail(code);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fail(errno);
  return {};
}

std::vector<TermPayload> copy_terms(const Deps& deps) {
  if (!deps.project || !deps.project->enabled()) return {};
  auto active = deps.project->active_terms();
  return active ? std::move(*active) : std::vector<TermPayload>{};
}

// Compare-and-clear of the rejected token: a sign-in that stored or installed a newer token
// while the upload was in flight must not be undone by this late 401.
void forget_rejected_token(const Deps& deps, const std::optional<std::string>& used_token) {
  if (used_token && deps.credentials) {
    auto stored = deps.credentials->load_token();
    // An unreadable store cannot show a newer sign-in; the rejected token is what it holds.
    if (!stored || *stored == used_token) (void)deps.credentials->delete_token();
  }
  if (deps.api) {
    std::lock_guard lock(deps.api->mutex);
    if (deps.api->client.token == used_token) deps.api->client.token.reset();
  }
}

std::string web_origin() {
  std::string origin = build::kWebOrigin;
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin;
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
  return dir / (std::string(session_id) + "-" + std::to_string(index) + ".mp3");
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

std::string quota_url(const std::optional<std::string>& reason) {
  const std::string origin = web_origin();
  if (reason == "member_limit_reached" || reason == "role_cannot_transcribe" || reason == "member_deactivated") {
    return origin + "/team";
  }
  if (reason == "no_team") return origin;
  return origin + "/billing";
}

output::Error api_error_output(const api::ApiError& error) {
  using K = api::ApiErrorKind;
  switch (error.kind()) {
    case K::Unauthorized:
      return {ErrorKind::auth, std::nullopt, "Please sign in again.", std::nullopt};
    case K::QuotaExceeded:
      return {ErrorKind::quota, error.reason(), error.text(), quota_url(error.reason())};
    case K::Validation: {
      std::string message;
      for (const auto& pair : error.errors()) {
        if (!message.empty()) message += "; ";
        message += pair.field + ": " + pair.message;
      }
      return {ErrorKind::client, std::nullopt, std::move(message), std::nullopt};
    }
    case K::ClientBug:
      return {ErrorKind::client, std::nullopt, error.text(), std::nullopt};
    case K::ServerError:
      return {ErrorKind::server, std::nullopt,
              "Sayo is having trouble (" + error.text() + "). Your recording was not uploaded.", std::nullopt};
    case K::Network:
      return {ErrorKind::network, std::nullopt,
              "Couldn't reach Sayo (" + error.text() + "). Check your connection and try again.", std::nullopt};
    case K::Protocol:
      return {ErrorKind::server, std::nullopt, error.text(), std::nullopt};
  }
  return {ErrorKind::client, std::nullopt, error.display(), std::nullopt};
}

void handle_api_error(const api::ApiError& error, const Deps& deps, const rt::Sender<StateOutput>& outputs,
                      const std::optional<std::string>& used_token) {
  if (error.kind() == api::ApiErrorKind::Unauthorized) forget_rejected_token(deps, used_token);
  outputs.send(api_error_output(error));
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

void run_pipeline(PipelineInput input) { run_pipeline(std::move(input), audio::encode_mp3); }

void run_pipeline(PipelineInput input, const Encoder& encode) {
  const Deps& deps = *input.deps;

  auto encoded = rt::spawn_blocking([&encode, pcm = std::move(input.pcm)]() mutable {
                   return encode(std::move(pcm));
                 }).join();
  if (!encoded) {
    log::error(kLogTarget, "encoding ended abnormally", {{"err", encoded.error().message}});
    input.emit(error_output(ErrorKind::client, "encode join: " + encoded.error().message));
    input.report(AppState::idle);
    return;
  }
  if (!*encoded) {
    log::error(kLogTarget, "encoding failed", {{"err", encoded->error().debug()}});
    input.emit(error_output(ErrorKind::client, "encode failed: " + encoded->error().message()));
    input.report(AppState::idle);
    return;
  }
  const std::vector<audio::Mp3Segment> segments = std::move(**encoded);
  if (segments.empty()) {
    input.report(AppState::idle);
    return;
  }

  std::error_code ignored;
  std::filesystem::create_directories(deps.tmp_dir, ignored);
  const std::string session_id = new_session_id();
  // A failure that unwinds out of the pipeline leaves no chunk of this recording behind.
  struct SessionFiles {
    const std::filesystem::path& dir;
    const std::string& id;
    ~SessionFiles() {
      if (std::uncaught_exceptions() > 0) cleanup_tmp(dir, id);
    }
  } session_files{deps.tmp_dir, session_id};
  input.report(AppState::uploading);

  const std::vector<TermPayload> terms = copy_terms(deps);
  if (!terms.empty()) log::debug(kLogTarget, "sending project terms with audio", {{"count", terms.size()}});

  const auto total = static_cast<std::uint32_t>(segments.size());
  std::vector<api::TranscribeResponse> replies;
  replies.reserve(segments.size());
  for (std::uint32_t i = 0; i < total; ++i) {
    if (input.cancel.is_cancelled()) {
      cleanup_tmp(deps.tmp_dir, session_id);
      input.report(AppState::idle);
      return;
    }
    const std::filesystem::path file = chunk_path(deps.tmp_dir, session_id, i);
    if (auto written = write_chunk(file, segments[i]); !written) {
      input.emit(error_output(ErrorKind::client, "write tmp: " + written.error()));
      input.report(AppState::idle);
      return;
    }

    const api::SayoApiClient client = deps.api->copy();
    const ChunkUpload upload{file, deps.model, session_id, i, total, &terms};
    auto reply = transcribe_chunk_with_terms(client, upload, &input.cancel);
    std::filesystem::remove(file, ignored);

    // A failure seen after the cancellation is the abandoned request, not something to report.
    if (!reply && input.cancel.is_cancelled()) {
      cleanup_tmp(deps.tmp_dir, session_id);
      input.report(AppState::idle);
      return;
    }
    if (!reply) {
      handle_api_error(reply.error(), deps, input.outputs, client.token);
      cleanup_tmp(deps.tmp_dir, session_id);
      input.report(AppState::idle);
      return;
    }
    replies.push_back(std::move(*reply));
  }

  input.report(AppState::injecting);
  output::TranscriptionDone done = transcription_done(replies, session_id, InjectorKind::direct);

  auto injected = rt::spawn_blocking([injector = deps.injector, text = done.text]()
                                         -> std::expected<InjectorKind, std::string> {
                    if (!injector) return std::unexpected(std::string("no text injector available"));
                    return injector->inject(text);
                  }).join();
  if (!injected) {
    log::error(kLogTarget, "typing ended abnormally", {{"err", injected.error().message}});
    input.emit(error_output(ErrorKind::injector, "inject join: " + injected.error().message));
    input.report(AppState::idle);
    return;
  }
  if (!*injected) {
    input.emit(error_output(ErrorKind::injector, injected->error()));
    input.report(AppState::idle);
    return;
  }
  done.injector = **injected;
  input.emit(std::move(done));
  input.report(AppState::idle);
}

}  // namespace sayo::state
