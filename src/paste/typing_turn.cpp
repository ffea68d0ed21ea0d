/*
 * One process-wide mutex serialises typing, while a flag tells typists to stop.
 */
#include "paste/typing_turn.hpp"

#include <atomic>
#include <chrono>

#include "paste/paste.hpp"

namespace sayo::paste {
namespace {

std::timed_mutex g_typing;  // held while a text is typed
std::atomic<bool> g_stopping{false};

}  // namespace

std::unique_lock<std::timed_mutex> take_typing_turn() { return std::unique_lock(g_typing); }

bool typing_stopped() { return g_stopping.load(); }

bool end_typing(std::chrono::milliseconds limit) {
  // Set before the wait, so the turn's holder can stop and release it within `limit`.
  g_stopping = true;
  std::unique_lock turn(g_typing, std::defer_lock);
  return turn.try_lock_for(limit);
}

}  // namespace sayo::paste
