// For bench_typing_wayland on KWin: a RemoteDesktop portal session of the benchmark's own, on a
// bus connection of its own, whose key events go with up to `window` calls in flight at once
// (sent in order on the one connection, each next one sent as soon as the oldest is answered).
// It measures whether sending ahead keeps the keys' order; Sayo's typist sends one at a time.
// One thread at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sayo::bench {

class PortalSendAhead {
 public:
  struct Core;
  // Opens the session (no dialog on KWin for an empty app id); the error says why not.
  static std::expected<std::unique_ptr<PortalSendAhead>, std::string> open();
  ~PortalSendAhead();

  // Sends the key events (evdev code, pressed) in order with at most `window` calls in flight;
  // answers once every call was answered, the error of the first that failed.
  std::expected<void, std::string> send(const std::vector<std::pair<std::uint32_t, bool>>& events, unsigned window);

 private:
  explicit PortalSendAhead(std::unique_ptr<Core> core);
  std::unique_ptr<Core> core_;
};

}  // namespace sayo::bench
