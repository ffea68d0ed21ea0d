// Kept recordings: a recording whose upload failed (for any reason but the user's own cancel)
// is kept in a folder of its own under the app-data folder, so it can be sent again later, also
// after a restart. The folder's layout:
//
//   <kept>/<session id>/record.json              the KeptRecord below, as JSON
//   <kept>/<session id>/<session id>-<i>.mp3     every MP3 segment, byte for byte as encoded
//   <kept>/.staging-<session id>/                a recording being written (never listed)
//
// A recording is written whole into its staging folder, each file flushed to disk, and then
// renamed into place, so it is whole or absent; its record is later replaced atomically. The
// 20 newest recordings at most 7 days old are kept; older or further ones are removed whenever
// one is kept and at start-up. The store also knows the uploads in flight, so a quit can keep
// them the same way.
//
// Every member is thread-safe; the folder is changed only under the store's lock, and the
// change callback runs on the changing thread after the lock is released.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.hpp"
#include "audio/mp3.hpp"
#include "json/strict.hpp"
#include "state/deps.hpp"

namespace sayo::state {

inline constexpr std::size_t kKeptMost = 20;
inline constexpr std::int64_t kKeptLongestSeconds = 7 * 24 * 60 * 60;
inline constexpr std::string_view kRecordFile = "record.json";

// The reply of a chunk that came back: what a joined transcript needs of it.
struct KeptReply {
  std::string transcript;
  std::uint32_t duration_seconds = 0;
  std::string tier;
  std::int32_t remaining_free_seconds = 0;
  std::int64_t balance_cents = 0;
  bool operator==(const KeptReply&) const = default;
};

KeptReply kept_reply(const api::TranscribeResponse& reply);
api::TranscribeResponse transcribe_response(const KeptReply& reply);

struct KeptRecord {
  std::string session_id;
  std::int64_t time = 0;           // when the recording was first kept, seconds since the epoch
  double duration_seconds = 0;     // the recording's length
  std::string model;               // sent again as it was
  std::vector<TermPayload> terms;  // sent again as they were
  std::vector<std::optional<KeptReply>> chunks;  // one per segment; set once its reply came back
  std::string error_kind;          // an ErrorKind's JSON name, or "interrupted" for a quit
  std::string error_message;       // the error as the user was told it, without the kept sentence
  bool operator==(const KeptRecord&) const = default;

  std::uint32_t chunk_count() const { return static_cast<std::uint32_t>(chunks.size()); }
  // Every chunk has its transcript.
  bool complete() const;
  json::OrderedJson to_json() const;
  static std::expected<KeptRecord, std::string> from_json(const json::Json& value);
  // What the pages see of it (no transcripts): session_id, time, duration_seconds, chunk_count,
  // error {kind, message}.
  json::OrderedJson summary() const;
};

// A session id as the pipeline makes them: 36 characters, lower-case hex and four hyphens.
bool valid_session_id(std::string_view id);

// "<session id>-<index>.mp3", the chunk's name in the temporary folder and here alike.
std::string chunk_name(std::string_view session_id, std::uint32_t index);

// An upload in progress: what a quit keeps when it comes first. Made by KeptRecordings::begin.
class InFlight {
 public:
  InFlight(KeptRecord record, std::shared_ptr<const std::vector<audio::Mp3Segment>> segments)
      : record_(std::move(record)), segments_(std::move(segments)) {}
  // A chunk's reply has come back.
  void set_reply(std::uint32_t index, const api::TranscribeResponse& reply);
  // True for the first caller only: whoever claims the recording keeps (or drops) it.
  bool claim();
  KeptRecord record() const;
  const std::vector<audio::Mp3Segment>& segments() const { return *segments_; }

 private:
  mutable std::mutex mutex_;
  KeptRecord record_;
  std::shared_ptr<const std::vector<audio::Mp3Segment>> segments_;
  bool claimed_ = false;
};

class KeptRecordings {
 public:
  using Clock = std::function<std::int64_t()>;  // seconds since the epoch

  // `dir` need not exist; it is made (mode 0700) with the first recording kept.
  explicit KeptRecordings(std::filesystem::path dir, Clock clock = {});

  const std::filesystem::path& dir() const { return dir_; }
  std::int64_t now() const;

  // Called after every change of the kept set (kept, updated, removed, pruned).
  void on_changed(std::function<void()> callback);

  // Writes a new kept recording whole, then prunes. The error is the file system's text.
  std::expected<void, std::string> keep(const KeptRecord& record, std::span<const audio::Mp3Segment> segments);
  // Replaces the record of a kept recording.
  std::expected<void, std::string> update(const KeptRecord& record);
  // The kept recordings that can be read, newest first.
  std::vector<KeptRecord> list() const;
  std::expected<KeptRecord, std::string> load(std::string_view session_id) const;
  std::filesystem::path chunk_file(std::string_view session_id, std::uint32_t index) const;
  // Removes a kept recording.
  std::expected<void, std::string> remove(std::string_view session_id);
  // Keeps the 20 newest at most 7 days old and clears what an interrupted write left.
  void prune();

  // Marks a recording as being sent or discarded, so two actions never work on it at once.
  bool claim(std::string_view session_id);
  void release(std::string_view session_id);

  // Registers an upload in flight; `end` unregisters it.
  std::shared_ptr<InFlight> begin(KeptRecord record, std::shared_ptr<const std::vector<audio::Mp3Segment>> segments);
  void end(const std::shared_ptr<InFlight>& upload);
  // Keeps every upload still in flight that nobody claimed yet, with the error a quit gives;
  // answers how many were kept.
  std::size_t keep_in_flight();

 private:
  std::expected<void, std::string> keep_locked(const KeptRecord& record, std::span<const audio::Mp3Segment> segments);
  void prune_locked();
  void changed();

  std::filesystem::path dir_;
  Clock clock_;
  mutable std::mutex mutex_;  // the folder
  std::set<std::string, std::less<>> busy_;
  std::vector<std::shared_ptr<InFlight>> in_flight_;
  std::mutex callback_mutex_;
  std::function<void()> on_changed_;
};

}  // namespace sayo::state
