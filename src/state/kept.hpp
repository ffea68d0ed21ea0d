// Kept recordings: a recording whose upload failed (for any reason but the user's own cancel)
// is kept in a folder of its own under the app-data folder, so it can be sent again later, also
// after a restart. The folder's layout:
//
//   <kept>/<session id>/record.json              the KeptRecord below, as JSON
//   <kept>/<session id>/<session id>-<i>.mp3     every MP3 segment, byte for byte as encoded
//   <kept>/.staging-<session id>/                a recording being written (never listed)
//   <kept>/sent-again.txt                         the transcripts sent again, not yet copied
//
// A recording is written whole into its staging folder and then renamed into place, so it is
// whole or absent; its record is later replaced atomically. Every file is its owner's alone
// (0600, folders 0700). An upload is written here as soon as it starts (with the error a quit
// gives, "interrupted"), hidden while it is in flight: a process that dies meanwhile leaves it
// for the next start, and a quit loses nothing. Once sent (or cancelled) it goes; once failed
// it is shown with its error, flushed to disk.
//
// The 20 newest recordings at most 7 days old are kept; older or further ones are removed
// whenever one is kept and at start-up, never the one just kept. A record dated in the future
// (the clock ran ahead when it was kept) counts as new. A record that cannot be read is listed
// as damaged, with the segments that are there, so it can be discarded or sent; a staging
// folder left by a crash is finished when it holds a whole recording and removed otherwise.
//
// Every record names the account (user id) whose recording it is. One kept while no account was
// known but a token was (the start-up check failed offline) names the token by its digest
// instead, never the token itself: it is the account's that proves to hold that token, and is
// claimed (its user id written) once that account is known. One begun while the stored sign-in
// was being restored, before its token was handed over, takes that token's digest when the
// restore ends. One kept signed out, or by a version that did not note the account, names none.
//
// A Try again's transcripts are never typed, so the clipboard and the review window are their only
// home, which the next dictation or a quit takes: they are also held in sent-again.txt, written
// before their recordings go, until the user copies or dismisses them.
//
// Every member is thread-safe; the folder is changed only under the store's lock, and the
// change callback runs on the changing thread after the lock is released.
#pragma once

#include <chrono>
#include <condition_variable>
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
#include "state/files.hpp"

namespace sayo::state {

inline constexpr std::size_t kKeptMost = 20;
inline constexpr std::int64_t kKeptLongestSeconds = 7 * 24 * 60 * 60;
inline constexpr std::string_view kRecordFile = "record.json";
inline constexpr std::string_view kSentAgainFile = "sent-again.txt";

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

// The error kind of a record that cannot be read.
inline constexpr std::string_view kDamagedKind = "damaged";

struct KeptRecord {
  std::string session_id;
  std::optional<std::uint64_t> user_id;  // the account whose recording it is; none: not known
  std::optional<std::string> token_sha256;  // without a user id: token_digest of its token, if any
  std::int64_t time = 0;           // when the recording was first kept, seconds since the epoch
  double duration_seconds = 0;     // the recording's length
  std::string model;               // sent again as it was
  std::vector<TermPayload> terms;  // sent again as they were
  std::vector<std::optional<KeptReply>> chunks;  // one per segment; set once its reply came back
  // An ErrorKind's JSON name, "interrupted" for a quit or a process that died, "paused" for a
  // pause, "damaged" for a record that cannot be read.
  std::string error_kind;
  std::string error_message;       // the error as the user was told it, without the kept sentence
  bool operator==(const KeptRecord&) const = default;

  std::uint32_t chunk_count() const { return static_cast<std::uint32_t>(chunks.size()); }
  bool damaged() const { return error_kind == kDamagedKind; }
  // Every chunk has its transcript.
  bool complete() const;
  // "user_id" follows "session_id", so it outlives most cut-off writes (read_damaged).
  json::OrderedJson to_json() const;
  static std::expected<KeptRecord, std::string> from_json(const json::Json& value);
  // What the pages see of it (no transcripts): session_id, user_id (or null), time,
  // duration_seconds, chunk_count, error {kind, message}.
  json::OrderedJson summary() const;
};

// What can be told of a recording whose record (`text`) cannot be read: its folder's segments
// <id>-0.mp3 ... as far as they run without a gap (none sent yet), the time the record was last
// written, and the user id where the text still holds it.
KeptRecord read_damaged(const std::filesystem::path& folder, std::string_view session_id, std::string_view text);

// The SHA-256 of a token, in lower-case hex: names it in a record without keeping the secret.
std::string token_digest(std::string_view token);

// A session id as the pipeline makes them: 36 characters, lower-case hex and four hyphens.
bool valid_session_id(std::string_view id);

// "<session id>-<index>.mp3", the chunk's name in the temporary folder and here alike.
std::string chunk_name(std::string_view session_id, std::uint32_t index);

// An upload in progress. Made by KeptRecordings::begin, which also writes it to the folder.
class InFlight {
 public:
  InFlight(KeptRecord record, std::shared_ptr<const std::vector<audio::Mp3Segment>> segments)
      : record_(std::move(record)), segments_(std::move(segments)) {}
  // A chunk's reply has come back.
  void set_reply(std::uint32_t index, const api::TranscribeResponse& reply);
  // True for the first caller only: whoever claims the recording keeps (or drops) it.
  bool claim();
  KeptRecord record() const;
  const std::string& session_id() const { return record_.session_id; }
  const std::vector<audio::Mp3Segment>& segments() const { return *segments_; }
  // Its folder was written when it began (false: the write failed; it lives in memory only).
  bool on_disk() const { return on_disk_; }

 private:
  friend class KeptRecordings;
  mutable std::mutex mutex_;
  KeptRecord record_;
  std::shared_ptr<const std::vector<audio::Mp3Segment>> segments_;
  bool claimed_ = false;
  bool on_disk_ = false;  // set once, by begin, before anyone else sees it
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

  // Writes a new kept recording whole, flushed to disk, then prunes (never this one). The error
  // is the file system's text.
  std::expected<void, std::string> keep(const KeptRecord& record, std::span<const audio::Mp3Segment> segments);
  // Replaces the record of a kept recording.
  std::expected<void, std::string> update(const KeptRecord& record);
  // The kept recordings, damaged ones included, newest first; uploads in flight are not listed.
  std::vector<KeptRecord> list() const;
  // One recording; a damaged one as read_damaged tells it.
  std::expected<KeptRecord, std::string> load(std::string_view session_id) const;
  std::filesystem::path chunk_file(std::string_view session_id, std::uint32_t index) const;
  // Removes a kept recording.
  std::expected<void, std::string> remove(std::string_view session_id);
  // Keeps the 20 newest at most 7 days old, finishes or clears what an interrupted write left.
  void prune();

  // The account holding the token of digest `token_sha256` is known: every recording naming no
  // account but that token (in flight ones too) is its own from now on. Answers how many.
  std::size_t assign_account(std::uint64_t user_id, std::string_view token_sha256);
  // The stored sign-in is being restored: the recordings begun meanwhile naming neither an
  // account nor a token wait for its end, when they take the digest of the token it brought
  // (none: it brought no sign-in, and they name nothing).
  void restore_begun();
  void restore_ended(const std::optional<std::string>& token_sha256);

  // The transcripts sent again and not yet copied or dismissed, joined by a blank line. Holding
  // more joins them after what is held (`first`: before it); the file is written whole and
  // flushed before this returns, and an error leaves what was held as it was.
  std::expected<void, std::string> hold_sent_again(std::string_view text, bool first = false);
  std::optional<std::string> sent_again() const;
  // What is held, let go (copied or dismissed).
  std::optional<std::string> take_sent_again();

  // Marks a recording as being sent or discarded, so two actions never work on it at once.
  bool claim(std::string_view session_id);
  void release(std::string_view session_id);

  // Registers an upload in flight and writes it to the folder (not flushed: it is there for a
  // process that dies, and flushed once it is kept), with the error a quit gives.
  std::shared_ptr<InFlight> begin(KeptRecord record, std::shared_ptr<const std::vector<audio::Mp3Segment>> segments);
  // Writes its record with the replies so far.
  void save_replies(const std::shared_ptr<InFlight>& upload);
  // The upload is over: with `kept` (its record with the error) it is kept and listed from now
  // on, without it (sent, or cancelled) it goes. Nothing happens once a quit claimed it. The
  // error is why it could not be kept.
  std::expected<void, std::string> end(const std::shared_ptr<InFlight>& upload, std::optional<KeptRecord> kept);
  // At a quit: keeps every upload in flight whose folder could not be written (the others are
  // there already); answers how many were kept.
  std::size_t keep_in_flight();

  // A finished recording on its way here (being encoded): a quit waits for it. The handle is
  // released once the recording is in the folder or will never be.
  std::shared_ptr<void> expect();
  // Waits until no recording is on its way, at most `limit`; false when one still is.
  bool wait_arrived(std::chrono::milliseconds limit);

 private:
  std::expected<void, std::string> keep_locked(const KeptRecord& record, std::span<const audio::Mp3Segment> segments,
                                               Durability durability);
  std::expected<void, std::string> save_record_locked(const KeptRecord& record, Durability durability);
  // `keep`: recordings just kept, which stay whatever their date.
  void prune_locked(const std::vector<std::string>& keep = {});
  void finish_staging_locked(const std::filesystem::path& staging, std::string_view session_id);
  // Applies `change` to a recording's record where it is (in flight, and its folder once
  // written; or kept) and writes it when `change` answers true. False when nothing changed.
  bool change_record_locked(std::string_view session_id, const std::function<bool(KeptRecord&)>& change);
  void changed();

  std::filesystem::path dir_;
  Clock clock_;
  mutable std::mutex mutex_;  // the folder
  std::set<std::string, std::less<>> busy_;
  std::set<std::string, std::less<>> flying_;  // uploads in flight whose folder is written: not listed
  std::vector<std::shared_ptr<InFlight>> in_flight_;
  bool restoring_ = false;               // the stored sign-in is being restored
  std::vector<std::string> nameless_;    // begun meanwhile naming no account and no token
  mutable std::mutex sent_again_mutex_;  // sent-again.txt; apart, so the main thread never waits on a keep
  std::mutex callback_mutex_;
  std::function<void()> on_changed_;
  // Shared with the handles of expect(), which may outlive the store.
  struct Arrivals {
    std::mutex mutex;
    std::condition_variable arrived;
    int on_the_way = 0;
  };
  std::shared_ptr<Arrivals> arrivals_ = std::make_shared<Arrivals>();
};

}  // namespace sayo::state
