// Uploads in flight and the kept folder: each is written there as it starts (hidden until it
// ends), its replies as they come, and kept or removed at its end; a quit keeps what could not
// be written, and waits for the recordings still being encoded.
#include <algorithm>

#include "log/log.hpp"
#include "state/kept.hpp"
#include "state/messages.hpp"

namespace sayo::state {
namespace {

namespace fs = std::filesystem;

// What a quit, or a process that dies, leaves a recording in flight with.
KeptRecord interrupted(KeptRecord record) {
  record.error_kind = std::string(texts::kInterruptedKind);
  record.error_message = std::string(texts::kInterrupted);
  return record;
}

}  // namespace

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

// ---- KeptRecordings: uploads in flight ----

std::shared_ptr<InFlight> KeptRecordings::begin(KeptRecord record,
                                                std::shared_ptr<const std::vector<audio::Mp3Segment>> segments) {
  auto upload = std::make_shared<InFlight>(interrupted(std::move(record)), std::move(segments));
  std::lock_guard lock(mutex_);
  // Not flushed: this copy is for a process that dies, whose writes the system still has. The
  // dictation waits for nothing here before its upload.
  if (auto written = keep_locked(upload->record_, upload->segments(), Durability::cached); written) {
    upload->on_disk_ = true;
    flying_.insert(upload->session_id());
    busy_.insert(upload->session_id());
  } else {
    log::warn(kLogTarget, "upload not written to the kept folder", {{"err", written.error()}});
  }
  in_flight_.push_back(upload);
  // Made before the restore handed its token over: what would have sent it is what it brings.
  if (restoring_ && !upload->record_.user_id && !upload->record_.token_sha256)
    nameless_.push_back(upload->session_id());
  return upload;
}

void KeptRecordings::save_replies(const std::shared_ptr<InFlight>& upload) {
  if (!upload->on_disk()) return;
  const KeptRecord record = upload->record();
  std::lock_guard lock(mutex_);
  if (!flying_.contains(record.session_id)) return;
  if (auto saved = save_record_locked(record, Durability::cached); !saved)
    log::warn(kLogTarget, "upload's replies not written to the kept folder", {{"err", saved.error()}});
}

std::expected<void, std::string> KeptRecordings::end(const std::shared_ptr<InFlight>& upload,
                                                     std::optional<KeptRecord> kept) {
  const std::string& id = upload->session_id();
  std::expected<void, std::string> result;
  bool listed = false;
  {
    std::lock_guard lock(mutex_);
    std::erase(in_flight_, upload);
    const bool flew = flying_.erase(id) > 0;
    if (flew) busy_.erase(id);
    if (!upload->claim()) return {};  // a quit kept it
    const fs::path folder = dir_ / id;
    if (kept && flew) {
      // Its folder is there: the record takes the error, and everything is flushed now.
      if (auto saved = save_record_locked(*kept, Durability::synced); !saved)
        log::warn(kLogTarget, "kept recording's error not written", {{"err", saved.error()}});
      for (std::uint32_t i = 0; i < kept->chunk_count(); ++i) (void)sync_file(folder / chunk_name(id, i));
      sync_folder(folder);
      sync_folder(dir_);
    } else if (kept) {
      result = keep_locked(*kept, upload->segments(), Durability::synced);
    } else if (flew) {
      std::error_code ignored;
      fs::remove(folder / kRecordFile, ignored);
      fs::remove_all(folder, ignored);
    }
    if (kept && result) {
      log::info(kLogTarget, "recording kept", {{"session", id}, {"chunks", kept->chunk_count()}});
      prune_locked({id});
      listed = true;
    }
  }
  if (listed) changed();
  return result;
}

std::size_t KeptRecordings::keep_in_flight() {
  std::size_t kept = 0;
  std::vector<std::string> ids;
  {
    std::lock_guard lock(mutex_);
    for (const auto& upload : in_flight_) {
      // In the folder already, as interrupted: whoever ends first (this process or the
      // upload) leaves it right.
      if (upload->on_disk() || !upload->claim()) continue;
      KeptRecord record = upload->record();
      if (auto done = keep_locked(record, upload->segments(), Durability::synced); !done) {
        log::error(kLogTarget, "recording in flight could not be kept", {{"err", done.error()}});
        continue;
      }
      log::info(kLogTarget, "recording kept", {{"session", record.session_id}, {"chunks", record.chunk_count()}});
      ids.push_back(record.session_id);
      ++kept;
    }
    if (kept > 0) prune_locked(ids);
  }
  if (kept > 0) changed();
  return kept;
}

std::shared_ptr<void> KeptRecordings::expect() {
  {
    std::lock_guard lock(arrivals_->mutex);
    ++arrivals_->on_the_way;
  }
  // The deleter runs once, when the last copy of the handle goes, also for this null pointer.
  return std::shared_ptr<void>(static_cast<void*>(nullptr), [arrivals = arrivals_](void*) {
    {
      std::lock_guard lock(arrivals->mutex);
      --arrivals->on_the_way;
    }
    arrivals->arrived.notify_all();
  });
}

bool KeptRecordings::wait_arrived(std::chrono::milliseconds limit) {
  std::unique_lock lock(arrivals_->mutex);
  return arrivals_->arrived.wait_for(lock, limit, [this] { return arrivals_->on_the_way == 0; });
}

}  // namespace sayo::state
