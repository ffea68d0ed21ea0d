/*
 * Opens a display connection, collects the registry's globals through C callbacks, and pumps
 * events with poll so that waits end at a deadline. The listeners receive raw pointers to the
 * globals vector or a local flag, so that storage must stay in place while they can fire. open()
 * fills the globals with one roundtrip, which loops over read_events(), which in turn calls
 * flush() before it waits.
 */
#include "paste/wayland.hpp"

#include <poll.h>

#include <cerrno>
#include <cstring>

namespace sayo::paste::wl {
namespace {

void on_global(void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) noexcept {
  // An exception must not unwind through libwayland's C dispatch code, so a global that cannot be
  // stored is left out of the list.
  try {
    static_cast<std::vector<Global>*>(data)->push_back(Global{name, interface, version});
  } catch (...) {
  }
}

void on_global_remove(void* data, wl_registry*, std::uint32_t name) noexcept {
  std::erase_if(*static_cast<std::vector<Global>*>(data), [name](const Global& g) { return g.name == name; });
}

constexpr wl_registry_listener kRegistryListener{on_global, on_global_remove};

void on_sync_done(void* data, wl_callback*, std::uint32_t) noexcept { *static_cast<bool*>(data) = true; }
constexpr wl_callback_listener kSyncListener{on_sync_done};

// Truncates to whole milliseconds, so 0.9 ms left gives 0 and callers treat the deadline as
// passed. It never returns a negative number, which poll would take as "wait forever".
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

constexpr auto kOpenLimit = std::chrono::seconds(5);

}  // namespace

std::expected<std::unique_ptr<Connection>, std::string> Connection::open(const std::string& display_name) {
  DisplayPtr display(wl_display_connect(display_name.empty() ? nullptr : display_name.c_str()));
  if (!display) {
    const char* named = display_name.empty() ? std::getenv("WAYLAND_DISPLAY") : display_name.c_str();
    return std::unexpected("cannot connect to the Wayland display \"" + std::string(named ? named : "wayland-0") + "\"");
  }
  // On the heap before the listener is added: the registry keeps the address of globals_, which
  // stays the same when the unique_ptr is moved to the caller.
  std::unique_ptr<Connection> connection(new Connection(std::move(display)));
  connection->registry_ = wl_display_get_registry(connection->display());
  wl_registry_add_listener(connection->registry_, &kRegistryListener, &connection->globals_);
  if (!connection->roundtrip(Clock::now() + kOpenLimit)) {
    return std::unexpected("the Wayland compositor did not answer: " + connection->error_text());
  }
  return connection;
}

Connection::~Connection() {
  // Runs before the members are destroyed, so the registry proxy goes while display_ is still
  // connected.
  if (registry_) wl_registry_destroy(registry_);
}

// Compares text, not pointers, and returns the first match. The pointer is good only until a later
// dispatch adds or removes a global.
const Global* Connection::find(const char* interface) const {
  for (const auto& g : globals_) {
    if (g.interface == interface) return &g;
  }
  return nullptr;
}

void* Connection::bind(const wl_interface* interface, std::uint32_t version) {
  const Global* global = find(interface->name);
  if (!global) return nullptr;
  // Asking for version 2 of a global offered at 1 binds 1.
  return wl_registry_bind(registry_, global->name, interface, std::min(version, global->version));
}

bool Connection::flush(Clock::time_point deadline) {
  wl_display* d = display();
  for (;;) {
    if (wl_display_flush(d) >= 0) return true;
    // EAGAIN means the socket is full: wait until it is writable, then flush again.
    if (errno != EAGAIN) return false;
    pollfd fd{wl_display_get_fd(d), POLLOUT, 0};
    const int left = remaining_ms(deadline);
    if (left == 0 || ::poll(&fd, 1, left) <= 0) return false;
  }
}

bool Connection::read_events(Clock::time_point deadline) {
  wl_display* d = display();
  // prepare_read refuses while events are queued, so those are dispatched first. Once it succeeds,
  // each path must either read or cancel.
  while (wl_display_prepare_read(d) != 0) {
    if (wl_display_dispatch_pending(d) < 0) return false;
  }
  if (!flush(deadline)) {
    wl_display_cancel_read(d);
    return false;
  }
  pollfd fd{wl_display_get_fd(d), POLLIN, 0};
  const int left = remaining_ms(deadline);
  if (left == 0 || ::poll(&fd, 1, left) <= 0) {
    wl_display_cancel_read(d);
    return false;
  }
  if (wl_display_read_events(d) < 0) return false;
  return wl_display_dispatch_pending(d) >= 0;
}

bool Connection::roundtrip(Clock::time_point deadline) {
  bool done = false;
  // The compositor answers requests in order, so this callback fires after the events of earlier
  // requests.
  wl_callback* callback = wl_display_sync(display());
  wl_callback_add_listener(callback, &kSyncListener, &done);
  bool ok = true;
  while (!done && ok) ok = read_events(deadline);
  // A callback that never fired must not point at `done` once this frame is gone.
  wl_callback_destroy(callback);
  return done && !broken();
}

bool Connection::dispatch_pending() {
  wl_display* d = display();
  // A refusal means events are already queued; the read is skipped and the dispatch below handles
  // them.
  if (wl_display_prepare_read(d) == 0) {
    pollfd fd{wl_display_get_fd(d), POLLIN, 0};
    if (::poll(&fd, 1, 0) > 0) {
      if (wl_display_read_events(d) < 0) return false;
    } else {
      wl_display_cancel_read(d);
    }
  }
  return wl_display_dispatch_pending(d) >= 0;
}

std::string Connection::error_text() const {
  const int error = wl_display_get_error(display_.get());
  if (error == 0) return "no answer in time";
  if (error == EPROTO) {
    const wl_interface* interface = nullptr;
    std::uint32_t id = 0;
    const std::uint32_t code = wl_display_get_protocol_error(display_.get(), &interface, &id);
    return std::string("protocol error ") + std::to_string(code) + " on " + (interface ? interface->name : "an object");
  }
  return std::strerror(error);
}

}  // namespace sayo::paste::wl
