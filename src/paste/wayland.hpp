// A client connection to the Wayland compositor for the typists and the clipboard: RAII for the
// display and its proxies, the globals it offers, and the waits with time limits (libwayland's
// own round trip waits forever on a compositor that stopped answering). Internal to the paste
// module. A Connection is used by one thread at a time.
#pragma once

#include <wayland-client.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace sayo::paste::wl {

using Clock = std::chrono::steady_clock;

struct DisplayDeleter {
  void operator()(wl_display* display) const noexcept { wl_display_disconnect(display); }
};
using DisplayPtr = std::unique_ptr<wl_display, DisplayDeleter>;

// A proxy released by its protocol's destructor request (`Destroy` is e.g. wl_seat_release or
// zwp_virtual_keyboard_v1_destroy), or by wl_proxy_destroy for interfaces without one.
template <typename T, void (*Destroy)(T*)>
struct ProxyDeleter {
  void operator()(T* proxy) const noexcept { Destroy(proxy); }
};
template <typename T, void (*Destroy)(T*)>
using ProxyPtr = std::unique_ptr<T, ProxyDeleter<T, Destroy>>;

// For interfaces whose protocol has no destructor request.
template <typename T>
void destroy_proxy(T* proxy) {
  wl_proxy_destroy(reinterpret_cast<wl_proxy*>(proxy));
}

struct Global {
  std::uint32_t name = 0;
  std::string interface;
  std::uint32_t version = 0;
};

class Connection {
 public:
  // Connects to `display_name` (empty: $WAYLAND_DISPLAY) and lists its globals. The error
  // names the display that could not be reached.
  static std::expected<std::unique_ptr<Connection>, std::string> open(const std::string& display_name);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  wl_display* display() const { return display_.get(); }
  const std::vector<Global>& globals() const { return globals_; }
  const Global* find(const char* interface) const;
  // Binds a global at `version` (at most what it offers); null when it is not offered.
  void* bind(const wl_interface* interface, std::uint32_t version);

  // Sends every request still buffered, waiting for room on the socket. False when the
  // connection broke or `deadline` passed first.
  bool flush(Clock::time_point deadline);
  // Sends everything and waits until the compositor has handled it (its events dispatched).
  bool roundtrip(Clock::time_point deadline);
  // Dispatches the events that have arrived, without waiting.
  bool dispatch_pending();
  // What broke the connection, for an error text ("the compositor closed the connection").
  std::string error_text() const;
  bool broken() const { return wl_display_get_error(display_.get()) != 0; }

 private:
  explicit Connection(DisplayPtr display) : display_(std::move(display)) {}
  // Reads what arrived within `deadline` and dispatches it.
  bool read_events(Clock::time_point deadline);

  DisplayPtr display_;
  wl_registry* registry_ = nullptr;
  std::vector<Global> globals_;
};

}  // namespace sayo::paste::wl
