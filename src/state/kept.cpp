#include "state/kept.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "log/log.hpp"
#include "settings/atomic_save.hpp"
#include "state/events.hpp"
#include "state/files.hpp"
#include "state/messages.hpp"

namespace sayo::state {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStaging = ".staging-";

std::int64_t system_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string fs_error(const std::error_code& code) { return settings::io_error_text(code); }

// The folder exists and only its owner may enter it: it holds what the user said.
std::expected<void, std::string> make_private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(fs_error(ec));
  if (::chmod(dir.c_str(), 0700) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

json::OrderedJson reply_json(const KeptReply& reply) {
  json::OrderedJson object = json::OrderedJson::object();
  object["transcript"] = json::lossy_utf8(reply.transcript);
  object["duration_seconds"] = reply.duration_seconds;
  object["tier"] = json::lossy_utf8(reply.tier);
  object["remaining_free_seconds"] = reply.remaining_free_seconds;
  object["balance_cents"] = reply.balance_cents;
  return object;
}

std::expected<KeptReply, std::string> read_reply(const json::Json& value) {
  SAYO_TRY(fields, json::Fields::of(value));
  KeptReply reply;
  SAYO_TRY(transcript, fields.required<std::string>("transcript"));
  SAYO_TRY(seconds, fields.required<std::uint32_t>("duration_seconds"));
  SAYO_TRY(tier, fields.required<std::string>("tier"));
  SAYO_TRY(remaining, fields.required<std::int32_t>("remaining_free_seconds"));
  SAYO_TRY(balance, fields.required<std::int64_t>("balance_cents"));
  return KeptReply{std::move(transcript), seconds, std::move(tier), remaining, balance};
}

std::expected<TermPayload, std::string> read_term(const json::Json& value) {
  SAYO_TRY(fields, json::Fields::of(value));
  SAYO_TRY(written, fields.required<std::string>("written_form"));
  SAYO_TRY(spoken, fields.or_default<std::vector<std::string>>("spoken_forms", {}));
  return TermPayload{std::move(written), std::move(spoken)};
}

std::string record_text(const KeptRecord& record) { return json::dump_pretty(record.to_json()) + "\n"; }

}  // namespace

KeptReply kept_reply(const api::TranscribeResponse& reply) {
  return KeptReply{reply.transcript, reply.duration_seconds, reply.tier, reply.remaining_free_seconds,
                   reply.balance_cents};
}

api::TranscribeResponse transcribe_response(const KeptReply& reply) {
  api::TranscribeResponse out;
  out.transcript = reply.transcript;
  out.duration_seconds = reply.duration_seconds;
  out.tier = reply.tier;
  out.remaining_free_seconds = reply.remaining_free_seconds;
  out.balance_cents = reply.balance_cents;
  return out;
}

bool KeptRecord::complete() const {
  return std::all_of(chunks.begin(), chunks.end(), [](const auto& chunk) { return chunk.has_value(); });
}

json::OrderedJson KeptRecord::to_json() const {
  json::OrderedJson object = json::OrderedJson::object();
  object["session_id"] = session_id;
  object["time"] = time;
  object["duration_seconds"] = duration_seconds;
  object["chunk_count"] = chunk_count();
  object["model"] = json::lossy_utf8(model);
  json::OrderedJson list = json::OrderedJson::array();
  for (const auto& term : terms) {
    json::OrderedJson entry = json::OrderedJson::object();
    entry["written_form"] = json::lossy_utf8(term.written_form);
    json::OrderedJson spoken = json::OrderedJson::array();
    for (const auto& form : term.spoken_forms) spoken.push_back(json::lossy_utf8(form));
    entry["spoken_forms"] = std::move(spoken);
    list.push_back(std::move(entry));
  }
  object["terms"] = std::move(list);
  json::OrderedJson replies = json::OrderedJson::array();
  for (const auto& chunk : chunks) replies.push_back(chunk ? reply_json(*chunk) : json::OrderedJson(nullptr));
  object["chunks"] = std::move(replies);
  object["error"] = json::OrderedJson{{"kind", error_kind}, {"message", json::lossy_utf8(error_message)}};
  return object;
}

std::expected<KeptRecord, std::string> KeptRecord::from_json(const json::Json& value) {
  SAYO_TRY(fields, json::Fields::of(value));
  KeptRecord record;
  SAYO_TRY(session_id, fields.required<std::string>("session_id"));
  if (!valid_session_id(session_id)) return std::unexpected("invalid session id " + json::debug_quote(session_id));
  record.session_id = std::move(session_id);
  SAYO_TRY(time, fields.required<std::int64_t>("time"));
  record.time = time;
  SAYO_TRY(duration, fields.required<double>("duration_seconds"));
  record.duration_seconds = duration;
  SAYO_TRY(model, fields.required<std::string>("model"));
  record.model = std::move(model);
  SAYO_TRY(terms, fields.required<json::Json>("terms"));
  if (!terms.is_array()) return std::unexpected(json::invalid_type(terms, "a sequence"));
  for (const auto& term : terms) {
    SAYO_TRY(read, read_term(term));
    record.terms.push_back(std::move(read));
  }
  SAYO_TRY(chunks, fields.required<json::Json>("chunks"));
  if (!chunks.is_array() || chunks.empty()) return std::unexpected(json::invalid_type(chunks, "a sequence of chunks"));
  for (const auto& chunk : chunks) {
    if (chunk.is_null()) {
      record.chunks.emplace_back();
      continue;
    }
    SAYO_TRY(reply, read_reply(chunk));
    record.chunks.emplace_back(std::move(reply));
  }
  SAYO_TRY(count, fields.required<std::uint32_t>("chunk_count"));
  if (count != record.chunk_count()) return std::unexpected(std::string("chunk_count does not match the chunks"));
  SAYO_TRY(error, fields.required<json::Json>("error"));
  SAYO_TRY(error_fields, json::Fields::of(error));
  SAYO_TRY(kind, error_fields.required<std::string>("kind"));
  SAYO_TRY(message, error_fields.required<std::string>("message"));
  record.error_kind = std::move(kind);
  record.error_message = std::move(message);
  return record;
}

json::OrderedJson KeptRecord::summary() const {
  json::OrderedJson object = json::OrderedJson::object();
  object["session_id"] = session_id;
  object["time"] = time;
  object["duration_seconds"] = duration_seconds;
  object["chunk_count"] = chunk_count();
  object["error"] = json::OrderedJson{{"kind", error_kind}, {"message", json::lossy_utf8(error_message)}};
  return object;
}

bool valid_session_id(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

std::string chunk_name(std::string_view session_id, std::uint32_t index) {
  return std::string(session_id) + "-" + std::to_string(index) + ".mp3";
}

// ---- InFlight ----

void InFlight::set_reply(std::uint32_t index, const api::TranscribeResponse& reply) {
  std::lock_guard lock(mutex_);
  if (index < record_.chunks.size()) record_.chunks[index] = kept_reply(reply);
}

bool InFlight::claim() {
  std::lock_guard lock(mutex_);
  return !std::exchange(claimed_, true);
}

KeptRecord InFlight::record() const {
  std::lock_guard lock(mutex_);
  return record_;
}

// ---- KeptRecordings ----

KeptRecordings::KeptRecordings(fs::path dir, Clock clock) : dir_(std::move(dir)), clock_(std::move(clock)) {}

std::int64_t KeptRecordings::now() const { return clock_ ? clock_() : system_now(); }

void KeptRecordings::on_changed(std::function<void()> callback) {
  std::lock_guard lock(callback_mutex_);
  on_changed_ = std::move(callback);
}

void KeptRecordings::changed() {
  std::function<void()> callback;
  {
    std::lock_guard lock(callback_mutex_);
    callback = on_changed_;
  }
  if (callback) callback();
}

std::expected<void, std::string> KeptRecordings::keep(const KeptRecord& record,
                                                      std::span<const audio::Mp3Segment> segments) {
  {
    std::lock_guard lock(mutex_);
    if (auto kept = keep_locked(record, segments); !kept) return kept;
    prune_locked();
  }
  changed();
  return {};
}

std::expected<void, std::string> KeptRecordings::keep_locked(const KeptRecord& record,
                                                             std::span<const audio::Mp3Segment> segments) {
  if (!valid_session_id(record.session_id)) return std::unexpected(texts::no_such_recording(record.session_id));
  if (segments.size() != record.chunks.size()) return std::unexpected(std::string("the recording has no chunks"));
  if (auto made = make_private_dir(dir_); !made) return made;
  const fs::path target = dir_ / record.session_id;
  std::error_code ec;
  // Kept already (a quit and the pipeline's own end racing): its record is brought up to date.
  if (fs::exists(target / kRecordFile, ec)) {
    if (auto saved = settings::save_json_atomic(target / kRecordFile, record_text(record)); !saved)
      return std::unexpected(saved.error().display());
    return {};
  }
  const fs::path staging = dir_ / (std::string(kStaging) + record.session_id);
  fs::remove_all(staging, ec);
  auto abandon = [&](std::string why) -> std::expected<void, std::string> {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return std::unexpected(std::move(why));
  };
  if (auto made = make_private_dir(staging); !made) return abandon(made.error());
  for (std::uint32_t i = 0; i < segments.size(); ++i) {
    if (auto written = write_file(staging / chunk_name(record.session_id, i), segments[i], Durability::synced);
        !written)
      return abandon(written.error());
  }
  const std::string text = record_text(record);
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (auto written = write_file(staging / kRecordFile, bytes, Durability::synced); !written)
    return abandon(written.error());
  sync_folder(staging);
  fs::remove_all(target, ec);  // a folder without a record is what an interrupted rename can leave
  fs::rename(staging, target, ec);
  if (ec) return abandon(fs_error(ec));
  sync_folder(dir_);
  log::info(kLogTarget, "recording kept", {{"session", record.session_id}, {"chunks", record.chunk_count()}});
  return {};
}

std::expected<void, std::string> KeptRecordings::update(const KeptRecord& record) {
  {
    std::lock_guard lock(mutex_);
    const fs::path target = dir_ / record.session_id / kRecordFile;
    std::error_code ec;
    if (!valid_session_id(record.session_id) || !fs::exists(target, ec))
      return std::unexpected(texts::no_such_recording(record.session_id));
    if (auto saved = settings::save_json_atomic(target, record_text(record)); !saved)
      return std::unexpected(saved.error().display());
  }
  changed();
  return {};
}

std::expected<KeptRecord, std::string> KeptRecordings::load(std::string_view session_id) const {
  if (!valid_session_id(session_id)) return std::unexpected(texts::no_such_recording(session_id));
  std::lock_guard lock(mutex_);
  auto text = read_file(dir_ / session_id / kRecordFile);
  if (!text) return std::unexpected(texts::no_such_recording(session_id));
  auto value = json::parse_strict(*text);
  if (!value) return std::unexpected(value.error());
  auto record = KeptRecord::from_json(*value);
  if (record && record->session_id != session_id) return std::unexpected(texts::no_such_recording(session_id));
  return record;
}

std::vector<KeptRecord> KeptRecordings::list() const {
  std::vector<KeptRecord> out;
  std::vector<std::string> names;
  {
    std::lock_guard lock(mutex_);
    std::error_code ec;
    for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (valid_session_id(name)) names.push_back(name);
    }
  }
  for (const auto& name : names)
    if (auto record = load(name)) out.push_back(std::move(*record));
  std::sort(out.begin(), out.end(), [](const KeptRecord& a, const KeptRecord& b) {
    return a.time != b.time ? a.time > b.time : a.session_id < b.session_id;
  });
  return out;
}

fs::path KeptRecordings::chunk_file(std::string_view session_id, std::uint32_t index) const {
  return dir_ / session_id / chunk_name(session_id, index);
}

std::expected<void, std::string> KeptRecordings::remove(std::string_view session_id) {
  if (!valid_session_id(session_id)) return std::unexpected(texts::no_such_recording(session_id));
  {
    std::lock_guard lock(mutex_);
    const fs::path target = dir_ / session_id;
    std::error_code ec;
    if (!fs::exists(target, ec)) return std::unexpected(texts::no_such_recording(session_id));
    // The record goes first: a folder without one is no longer a kept recording.
    fs::remove(target / kRecordFile, ec);
    if (ec) return std::unexpected(fs_error(ec));
    sync_folder(target);
    fs::remove_all(target, ec);
    if (ec) log::warn(kLogTarget, "kept recording not wholly removed", {{"err", fs_error(ec)}});
  }
  changed();
  return {};
}

void KeptRecordings::prune() {
  {
    std::lock_guard lock(mutex_);
    prune_locked();
  }
  changed();
}

void KeptRecordings::prune_locked() {
  struct Entry {
    std::string name;
    std::optional<std::int64_t> time;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code ignored;
    if (name.starts_with(kStaging)) {
      // No write is under way while the lock is held: this one was interrupted.
      fs::remove_all(it->path(), ignored);
      continue;
    }
    if (!valid_session_id(name)) continue;
    std::optional<std::int64_t> time;
    if (auto text = read_file(it->path() / kRecordFile)) {
      if (auto value = json::parse_strict(*text)) {
        if (auto record = KeptRecord::from_json(*value)) time = record->time;
      }
    } else if (!fs::exists(it->path() / kRecordFile, ignored)) {
      // A folder whose record is gone: a removal that was interrupted.
      fs::remove_all(it->path(), ignored);
      continue;
    }
    entries.push_back({name, time});
  }
  // Unreadable records are left alone: nothing tells how old they are.
  std::vector<Entry> dated;
  for (auto& entry : entries)
    if (entry.time) dated.push_back(std::move(entry));
  std::sort(dated.begin(), dated.end(), [](const Entry& a, const Entry& b) { return *a.time > *b.time; });
  const std::int64_t oldest = now() - kKeptLongestSeconds;
  for (std::size_t i = 0; i < dated.size(); ++i) {
    if (i < kKeptMost && *dated[i].time >= oldest) continue;
    if (busy_.contains(dated[i].name)) continue;
    std::error_code ignored;
    fs::remove(dir_ / dated[i].name / kRecordFile, ignored);
    fs::remove_all(dir_ / dated[i].name, ignored);
    log::info(kLogTarget, "kept recording dropped", {{"session", dated[i].name}});
  }
}

bool KeptRecordings::claim(std::string_view session_id) {
  std::lock_guard lock(mutex_);
  return busy_.insert(std::string(session_id)).second;
}

void KeptRecordings::release(std::string_view session_id) {
  std::lock_guard lock(mutex_);
  if (auto it = busy_.find(session_id); it != busy_.end()) busy_.erase(it);
}

std::shared_ptr<InFlight> KeptRecordings::begin(KeptRecord record,
                                                std::shared_ptr<const std::vector<audio::Mp3Segment>> segments) {
  auto upload = std::make_shared<InFlight>(std::move(record), std::move(segments));
  std::lock_guard lock(mutex_);
  in_flight_.push_back(upload);
  return upload;
}

void KeptRecordings::end(const std::shared_ptr<InFlight>& upload) {
  std::lock_guard lock(mutex_);
  std::erase(in_flight_, upload);
}

std::size_t KeptRecordings::keep_in_flight() {
  std::size_t kept = 0;
  {
    std::lock_guard lock(mutex_);
    for (const auto& upload : in_flight_) {
      if (!upload->claim()) continue;
      KeptRecord record = upload->record();
      record.error_kind = std::string(texts::kInterruptedKind);
      record.error_message = std::string(texts::kInterrupted);
      if (auto done = keep_locked(record, upload->segments()); !done) {
        log::error(kLogTarget, "recording in flight could not be kept", {{"err", done.error()}});
        continue;
      }
      ++kept;
    }
    in_flight_.clear();
    if (kept > 0) prune_locked();
  }
  if (kept > 0) changed();
  return kept;
}

}  // namespace sayo::state
