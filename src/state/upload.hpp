// The chunk upload: one chunk file of a recording posted to /api/transcribe with the model,
// the project's terms and the session headers, tried at most three times (server and network
// failures only, after waits of 1 s and 3 s).
//
// Blocking; called from the pipeline task with the pipeline's own copy of the client, so a
// token change made meanwhile is not seen by these attempts. The file is read on the blocking
// pool. A cancellation token, when given, aborts a request in flight and cuts a back-off wait
// short; the caller tells a cancelled upload by the token.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "api/client.hpp"
#include "api/error.hpp"
#include "api/records.hpp"
#include "runtime/cancel.hpp"
#include "state/deps.hpp"
#include "state/files.hpp"

namespace sayo::state {

inline constexpr std::string_view kTranscribePath = "/api/transcribe";
inline constexpr int kUploadAttempts = 3;
// The wait after a retryable failure of attempt 0 and of attempt 1.
inline constexpr std::chrono::seconds kBackoff[] = {std::chrono::seconds(1), std::chrono::seconds(3)};

struct ChunkUpload {
  std::filesystem::path file;
  std::string model;
  std::string session_id;
  std::uint32_t chunk_index = 0;
  std::uint32_t chunk_total = 0;
  const std::vector<TermPayload>* terms = nullptr;  // null or empty: no "terms" part
};

// The "terms" part: a compact array of {"written_form", "spoken_forms"} in list order, the
// second key left out when the list is empty. Never fails: invalid UTF-8 is replaced.
std::string terms_json(const std::vector<TermPayload>& terms);

// One attempt. No token: Unauthorized before the file is read. An unreadable file:
// ClientBug "read audio file: ...". The reply goes through the common status mapping.
std::expected<api::TranscribeResponse, api::ApiError> try_transcribe_chunk(const api::SayoApiClient& client,
                                                                          const ChunkUpload& upload,
                                                                          const rt::CancellationToken* cancel = nullptr);

// Up to three attempts; only ServerError and Network are retried, each retry announced by the
// WARN "transcribe attempt failed, backing off". Returns as soon as the token is cancelled,
// with the error of the attempt it cut short.
std::expected<api::TranscribeResponse, api::ApiError> transcribe_chunk_with_terms(
    const api::SayoApiClient& client, const ChunkUpload& upload, const rt::CancellationToken* cancel = nullptr);

}  // namespace sayo::state
