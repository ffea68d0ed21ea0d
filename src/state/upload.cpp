/*
 * Posts one chunk of a recording and repeats the attempt when the failure may pass.
 * transcribe_chunk_with_terms owns the loop; try_transcribe_chunk does one full round of token
 * check, file read, request and call. Each round reads the file and builds the request anew,
 * because both are moved into the call. The list behind upload.terms is borrowed and must outlive
 * the whole loop, waits included.
 */
#include "state/upload.hpp"

#include <thread>
#include <utility>

#include "json/strict.hpp"
#include "log/log.hpp"
#include "runtime/task.hpp"

namespace sayo::state {
namespace {

// A path ending in a separator has an empty filename; that and a name that is not UTF-8 are
// replaced.
std::string audio_file_name(const std::filesystem::path& file) {
  std::string name = file.filename().string();
  if (name.empty() || !json::valid_utf8(name)) return "audio.mp3";
  return name;
}

bool retryable(const api::ApiError& error) {
  return error.kind() == api::ApiErrorKind::ServerError || error.kind() == api::ApiErrorKind::Network;
}

bool cancelled(const rt::CancellationToken* cancel) { return cancel && cancel->is_cancelled(); }

}  // namespace

std::string terms_json(const std::vector<TermPayload>& terms) {
  json::OrderedJson array = json::OrderedJson::array();
  for (const auto& term : terms) {
    json::OrderedJson object = json::OrderedJson::object();
    object["written_form"] = term.written_form;
    if (!term.spoken_forms.empty()) object["spoken_forms"] = term.spoken_forms;
    array.push_back(std::move(object));
  }
  return json::dump_compact(array);
}

std::expected<api::TranscribeResponse, api::ApiError> try_transcribe_chunk(const api::SayoApiClient& client,
                                                                          const ChunkUpload& upload,
                                                                          const rt::CancellationToken* cancel) {
  if (!client.token) return std::unexpected(api::ApiError::unauthorized());

  // Two layers can fail: the outer result is the blocking task, the inner one the file read.
  // Either becomes a ClientBug, which is not retried.
  auto read = rt::spawn_blocking([path = upload.file] { return read_file(path); }).join();
  if (!read) return std::unexpected(api::ApiError::client_bug("read audio file: " + read.error().message));
  if (!*read) return std::unexpected(api::ApiError::client_bug("read audio file: " + read->error()));

  api::ApiRequest request = api::ApiRequest::post(std::string(kTranscribePath)).with_bearer();
  request.header("X-Session-Id", upload.session_id)
      .header("X-Chunk-Index", std::to_string(upload.chunk_index))
      .header("X-Chunk-Total", std::to_string(upload.chunk_total));
  request.part(api::MultipartPart{"audio", std::move(**read), audio_file_name(upload.file), "audio/mpeg"});
  request.part(api::MultipartPart{"model", upload.model, std::nullopt, std::nullopt});
  if (upload.terms && !upload.terms->empty()) {
    request.part(api::MultipartPart{"terms", terms_json(*upload.terms), std::nullopt, std::nullopt});
  }
  return client.call<api::TranscribeResponse>(std::move(request), cancel);
}

std::expected<api::TranscribeResponse, api::ApiError> transcribe_chunk_with_terms(
    const api::SayoApiClient& client, const ChunkUpload& upload, const rt::CancellationToken* cancel) {
  for (int attempt = 0;; ++attempt) {
    auto result = try_transcribe_chunk(client, upload, cancel);
    if (result) return result;
    // A cancelled request fails as a network error; it is not a failure to retry or report.
    if (cancelled(cancel)) return result;
    // Attempts count from 0: failures of 0 and 1 wait 1 s and 3 s, and a failure of 2 returns
    // here. This also keeps kBackoff[attempt] inside its two entries, so raising kUploadAttempts
    // needs another wait there.
    if (!retryable(result.error()) || attempt + 1 >= kUploadAttempts) return result;
    log::warn(kLogTarget, "transcribe attempt failed, backing off",
              {{"err", result.error().debug()}, {"attempt", attempt}});
    const auto wait = kBackoff[attempt];
    // Without a token the comma expression sleeps the full wait and yields false, so the loop goes
    // on.
    if (cancel ? cancel->wait_for(wait) : (std::this_thread::sleep_for(wait), false)) return result;
  }
}

}  // namespace sayo::state
