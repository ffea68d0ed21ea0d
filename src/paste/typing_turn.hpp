// What every typist shares in this process: one text typed at a time, whichever typist types
// it (two at once would interleave their keys), and the stop that quitting sets (end_typing in
// paste.hpp). Internal to the paste module. Any thread.
#pragma once

#include <mutex>
#include <string_view>

namespace sayo::paste {

inline constexpr std::string_view kQuitting = "typing stopped: Sayo is quitting";

// Waits for the turn to type; the turn is held until the lock goes.
std::unique_lock<std::timed_mutex> take_typing_turn();

// Whether Sayo is quitting. A typist asks before it starts and between stretches of keys (where
// no key is down), and stops there with kQuitting.
bool typing_stopped();

}  // namespace sayo::paste
