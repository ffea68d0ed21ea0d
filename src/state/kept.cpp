// The kept folder: keeping a recording whole, its record replaced, listing (damaged records
// included), removing, and the limits with what an interrupted write left.
#include "state/kept.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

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

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string record_text(const KeptRecord& record) { return json::dump_pretty(record.to_json()) + "\n"; }

// A record read from a folder; a damaged one when its text cannot be read as one. Only a
// record that is not there is no recording (a removal cut short): one the system will not read
// (an I/O error, too many files open, a folder or a loop in its place) is damaged, so its audio
// is never deleted unseen.
std::optional<KeptRecord> read_record(const fs::path& folder, std::string_view session_id) {
  const fs::path file = folder / kRecordFile;
  auto text = read_file(file);
  if (!text) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return std::nullopt;
    return read_damaged(folder, session_id, "");
  }
  auto value = json::parse_strict(*text);
  if (value) {
    auto record = KeptRecord::from_json(*value);
    if (record && record->session_id == session_id) return std::move(*record);
  }
  return read_damaged(folder, session_id, *text);
}

// The text sent again that is held: none when nothing is; an error when the file is there but
// cannot be read (it is then left as it is).
std::expected<std::optional<std::string>, std::string> read_held(const fs::path& file) {
  auto text = read_file(file);
  if (text) return std::optional<std::string>(std::move(*text));
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 && errno == ENOENT) return std::optional<std::string>();
  return std::unexpected(text.error());
}

// The segments a staging folder must hold for its record to be finished.
bool segments_whole(const fs::path& folder, const KeptRecord& record) {
  for (std::uint32_t i = 0; i < record.chunk_count(); ++i) {
    std::error_code ec;
    const auto size = fs::file_size(folder / chunk_name(record.session_id, i), ec);
    if (ec || size == 0) return false;
  }
  return true;
}

}  // namespace

// ---- KeptRecordings: the folder ----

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
    if (auto kept = keep_locked(record, segments, Durability::synced); !kept) return kept;
    log::info(kLogTarget, "recording kept", {{"session", record.session_id}, {"chunks", record.chunk_count()}});
    prune_locked({record.session_id});
  }
  changed();
  return {};
}

std::expected<void, std::string> KeptRecordings::keep_locked(const KeptRecord& record,
                                                             std::span<const audio::Mp3Segment> segments,
                                                             Durability durability) {
  if (!valid_session_id(record.session_id)) return std::unexpected(texts::no_such_recording(record.session_id));
  if (segments.size() != record.chunks.size()) return std::unexpected(std::string("the recording has no chunks"));
  if (auto made = make_private_dir(dir_); !made) return made;
  const fs::path target = dir_ / record.session_id;
  std::error_code ec;
  // Kept already (a quit and the pipeline's own end racing): its record is brought up to date.
  if (fs::exists(target / kRecordFile, ec)) return save_record_locked(record, durability);
  const fs::path staging = dir_ / (std::string(kStaging) + record.session_id);
  fs::remove_all(staging, ec);
  auto abandon = [&](std::string why) -> std::expected<void, std::string> {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return std::unexpected(std::move(why));
  };
  if (auto made = make_private_dir(staging); !made) return abandon(made.error());
  for (std::uint32_t i = 0; i < segments.size(); ++i) {
    if (auto written = write_file(staging / chunk_name(record.session_id, i), segments[i], durability); !written)
      return abandon(written.error());
  }
  const std::string text = record_text(record);
  if (auto written = write_file(staging / kRecordFile, bytes_of(text), durability); !written)
    return abandon(written.error());
  if (durability == Durability::synced) sync_folder(staging);
  fs::remove_all(target, ec);  // a folder without a record is what an interrupted rename can leave
  fs::rename(staging, target, ec);
  if (ec) return abandon(fs_error(ec));
  if (durability == Durability::synced) sync_folder(dir_);
  return {};
}

std::expected<void, std::string> KeptRecordings::save_record_locked(const KeptRecord& record, Durability durability) {
  const std::string text = record_text(record);
  return replace_file(dir_ / record.session_id / kRecordFile, bytes_of(text), durability);
}

std::expected<void, std::string> KeptRecordings::update(const KeptRecord& record) {
  {
    std::lock_guard lock(mutex_);
    std::error_code ec;
    if (!valid_session_id(record.session_id) || !fs::exists(dir_ / record.session_id / kRecordFile, ec))
      return std::unexpected(texts::no_such_recording(record.session_id));
    if (auto saved = save_record_locked(record, Durability::synced); !saved) return saved;
  }
  changed();
  return {};
}

std::expected<KeptRecord, std::string> KeptRecordings::load(std::string_view session_id) const {
  if (!valid_session_id(session_id)) return std::unexpected(texts::no_such_recording(session_id));
  std::lock_guard lock(mutex_);
  auto record = read_record(dir_ / session_id, session_id);
  if (!record) return std::unexpected(texts::no_such_recording(session_id));
  return std::move(*record);
}

std::vector<KeptRecord> KeptRecordings::list() const {
  std::vector<KeptRecord> out;
  std::vector<std::string> names;
  {
    std::lock_guard lock(mutex_);
    std::error_code ec;
    for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (valid_session_id(name) && !flying_.contains(name)) names.push_back(name);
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

void KeptRecordings::finish_staging_locked(const fs::path& staging, std::string_view session_id) {
  std::error_code ec;
  const fs::path target = dir_ / session_id;
  auto record = valid_session_id(session_id) ? read_record(staging, session_id) : std::nullopt;
  // Whole: its record (written last) reads and every segment it names is there.
  if (record && !record->damaged() && segments_whole(staging, *record) && !fs::exists(target / kRecordFile, ec)) {
    fs::remove_all(target, ec);
    fs::rename(staging, target, ec);
    if (!ec) {
      log::info(kLogTarget, "unfinished kept recording finished", {{"session", session_id}});
      return;
    }
  }
  fs::remove_all(staging, ec);
  log::warn(kLogTarget, "unfinished kept recording removed", {{"folder", staging.filename().string()}});
}

void KeptRecordings::prune_locked(const std::vector<std::string>& keep) {
  struct Entry {
    std::string name;
    std::int64_t time = 0;
    bool kept_now = false;
  };
  std::vector<Entry> entries;
  std::vector<fs::path> staging;
  std::error_code ec;
  for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // No write is under way while the lock is held: these were interrupted.
    if (name.starts_with(kStaging)) staging.push_back(it->path());
  }
  for (const auto& folder : staging) finish_staging_locked(folder, folder.filename().string().substr(kStaging.size()));

  for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!valid_session_id(name) || flying_.contains(name)) continue;
    auto record = read_record(it->path(), name);
    if (!record) {
      // A folder whose record is gone: a removal that was interrupted.
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
      continue;
    }
    entries.push_back({name, record->time, std::find(keep.begin(), keep.end(), name) != keep.end()});
  }
  // A record dated ahead of the clock (the clock was wrong then, or is now) counts as new: it
  // is never too old, and ranks with the newest.
  const std::int64_t current = now();
  auto rank = [&](const Entry& e) { return std::min(e.time, current); };
  std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    if (a.kept_now != b.kept_now) return a.kept_now;
    if (rank(a) != rank(b)) return rank(a) > rank(b);
    return a.time > b.time;
  });
  const std::int64_t oldest = current - kKeptLongestSeconds;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    if (entry.kept_now || (i < kKeptMost && rank(entry) >= oldest)) continue;
    if (busy_.contains(entry.name)) continue;
    std::error_code ignored;
    fs::remove(dir_ / entry.name / kRecordFile, ignored);
    fs::remove_all(dir_ / entry.name, ignored);
    log::info(kLogTarget, "kept recording dropped", {{"session", entry.name}});
  }
}

// ---- KeptRecordings: whose recording it is ----

bool KeptRecordings::change_record_locked(std::string_view session_id,
                                          const std::function<bool(KeptRecord&)>& change) {
  for (const auto& upload : in_flight_) {
    if (upload->session_id() != session_id) continue;
    KeptRecord record;
    {
      std::lock_guard guard(upload->mutex_);
      if (!change(upload->record_)) return false;
      record = upload->record_;
    }
    // Its folder follows; should that write fail, the upload's end writes it.
    if (upload->on_disk() && flying_.contains(session_id)) {
      if (auto saved = save_record_locked(record, Durability::cached); !saved)
        log::warn(kLogTarget, "upload's record not written to the kept folder", {{"err", saved.error()}});
    }
    return true;
  }
  auto record = read_record(dir_ / session_id, session_id);
  // A damaged record would be written back without what could not be read of it.
  if (!record || record->damaged() || !change(*record)) return false;
  if (auto saved = save_record_locked(*record, Durability::synced); !saved) {
    log::warn(kLogTarget, "kept recording not updated", {{"err", saved.error()}});
    return false;
  }
  return true;
}

std::size_t KeptRecordings::assign_account(std::uint64_t user_id, std::string_view token_sha256) {
  if (token_sha256.empty()) return 0;
  std::size_t assigned = 0;
  {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& upload : in_flight_) names.push_back(upload->session_id());
    std::error_code ec;
    for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (valid_session_id(name) && !flying_.contains(name)) names.push_back(name);
    }
    for (const auto& name : names) {
      const bool changed_it = change_record_locked(name, [&](KeptRecord& record) {
        if (record.user_id || record.token_sha256 != token_sha256) return false;
        record.user_id = user_id;
        return true;
      });
      if (changed_it) ++assigned;
    }
  }
  if (assigned > 0) {
    log::info(kLogTarget, "kept recordings of the signed-in account found", {{"count", assigned}});
    changed();
  }
  return assigned;
}

void KeptRecordings::restore_begun() {
  std::lock_guard lock(mutex_);
  restoring_ = true;
}

void KeptRecordings::restore_ended(const std::optional<std::string>& token_sha256) {
  std::lock_guard lock(mutex_);
  restoring_ = false;
  const std::vector<std::string> nameless = std::exchange(nameless_, {});
  if (!token_sha256) return;
  for (const auto& id : nameless) {
    (void)change_record_locked(id, [&](KeptRecord& record) {
      if (record.user_id || record.token_sha256) return false;
      record.token_sha256 = *token_sha256;
      return true;
    });
  }
}

// ---- KeptRecordings: the transcripts sent again ----

std::expected<void, std::string> KeptRecordings::hold_sent_again(std::string_view text, bool first) {
  std::lock_guard lock(sent_again_mutex_);
  const fs::path file = dir_ / kSentAgainFile;
  auto held = read_held(file);
  if (!held) return std::unexpected(held.error());
  std::string all(text);
  if (*held) all = first ? all + "\n\n" + **held : **held + "\n\n" + all;
  if (auto made = make_private_dir(dir_); !made) return made;
  return replace_file(file, bytes_of(all), Durability::synced);
}

std::optional<std::string> KeptRecordings::sent_again() const {
  std::lock_guard lock(sent_again_mutex_);
  auto held = read_held(dir_ / kSentAgainFile);
  if (!held) {
    log::warn(kLogTarget, "transcripts sent again cannot be read", {{"err", held.error()}});
    return std::nullopt;
  }
  return std::move(*held);
}

std::optional<std::string> KeptRecordings::take_sent_again() {
  std::lock_guard lock(sent_again_mutex_);
  const fs::path file = dir_ / kSentAgainFile;
  auto held = read_held(file);
  if (!held || !*held) return std::nullopt;
  // Should it stay, it is offered again at the next start: never lost.
  if (::unlink(file.c_str()) != 0 && errno != ENOENT)
    log::warn(kLogTarget, "transcripts sent again not let go", {{"err", os_error_text(errno)}});
  return std::move(*held);
}

// ---- KeptRecordings: one action at a time ----

bool KeptRecordings::claim(std::string_view session_id) {
  std::lock_guard lock(mutex_);
  return busy_.insert(std::string(session_id)).second;
}

void KeptRecordings::release(std::string_view session_id) {
  std::lock_guard lock(mutex_);
  if (auto it = busy_.find(session_id); it != busy_.end()) busy_.erase(it);
}

}  // namespace sayo::state
