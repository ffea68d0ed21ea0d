/*
 * Keeps the token in memory behind one mutex, with switches that refuse loads, saves or deletes
 * and a gate that holds loads back. A refused save or delete changes neither the token nor its
 * counter.
 */
#include "credentials/credentials.hpp"

namespace sayo::credentials {

std::expected<std::optional<std::string>, std::string> MemoryStore::load_token() {
  std::unique_lock lock(mutex_);
  // Waiting gives up the mutex, so release_loads and the other methods can still run. The failure
  // switch is read after the wait, so changing it during a hold affects the loads already waiting.
  released_.wait(lock, [this] { return !loads_held_; });
  if (fail_load_) return std::unexpected(load_error_.empty() ? std::string("memory store: load refused") : load_error_);
  return token_;
}

std::expected<void, std::string> MemoryStore::save_token(std::string_view token) {
  std::lock_guard lock(mutex_);
  if (fail_save_) return std::unexpected(std::string("memory store: save refused"));
  token_ = std::string(token);
  ++saves_;
  return {};
}

std::expected<void, std::string> MemoryStore::delete_token() {
  std::lock_guard lock(mutex_);
  if (fail_delete_) return std::unexpected(std::string("memory store: delete refused"));
  token_.reset();
  // Counts successful calls, even when there was no token to remove.
  ++deletes_;
  return {};
}

std::optional<std::string> MemoryStore::token() const {
  std::lock_guard lock(mutex_);
  return token_;
}
void MemoryStore::fail_load(bool on, std::string text) {
  std::lock_guard lock(mutex_);
  fail_load_ = on;
  // Replaced on every call, so fail_load(false) also clears an earlier text.
  load_error_ = std::move(text);
}
void MemoryStore::hold_loads() {
  std::lock_guard lock(mutex_);
  loads_held_ = true;
}
void MemoryStore::release_loads() {
  {
    std::lock_guard lock(mutex_);
    loads_held_ = false;
  }
  // Wakes every held load, after the mutex is free for them to take.
  released_.notify_all();
}
void MemoryStore::fail_save(bool on) {
  std::lock_guard lock(mutex_);
  fail_save_ = on;
}
void MemoryStore::fail_delete(bool on) {
  std::lock_guard lock(mutex_);
  fail_delete_ = on;
}
int MemoryStore::saves() const {
  std::lock_guard lock(mutex_);
  return saves_;
}
int MemoryStore::deletes() const {
  std::lock_guard lock(mutex_);
  return deletes_;
}

}  // namespace sayo::credentials
