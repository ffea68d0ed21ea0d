/*
 * Keeps a private connection to the Wayland compositor just to learn the keymap of the seat's
 * keyboard. Opening binds the seat and makes two round trips; from then on events change the state
 * only while refresh() or wait_for_keyboard() runs. The seat's capabilities create or drop the
 * keyboard, and the keyboard's keymap event compiles the text with xkbcommon and stores it in the
 * shared Parts. The serial moves with each stored keymap and each lost keyboard, so callers can
 * tell that a cached reading is stale.
 */
#include "paste/compositor_keymap.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "paste/wayland.hpp"

namespace sayo::paste {
namespace {

using namespace std::chrono_literals;

struct ContextDeleter {
  void operator()(xkb_context* c) const noexcept { xkb_context_unref(c); }
};
struct KeymapDeleter {
  void operator()(xkb_keymap* k) const noexcept { xkb_keymap_unref(k); }
};
// A keyboard dropped while connected is released, so the compositor forgets it too.
void release_keyboard(wl_keyboard* keyboard) {
  // The release request exists from version 3 of the interface; on an older keyboard only the
  // local proxy is destroyed.
  if (wl_keyboard_get_version(keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION) wl_keyboard_release(keyboard);
  else wl_proxy_destroy(reinterpret_cast<wl_proxy*>(keyboard));
}

}  // namespace

// Members are destroyed in reverse order, so the keyboard and seat proxies go before the
// connection they belong to. The listeners hold a raw pointer to this object, so it must stay at
// one heap address.
struct CompositorKeymap::Parts {
  std::unique_ptr<wl::Connection> connection;
  wl::ProxyPtr<wl_seat, wl::destroy_proxy<wl_seat>> seat;
  wl::ProxyPtr<wl_keyboard, release_keyboard> keyboard;
  std::unique_ptr<xkb_context, ContextDeleter> context{xkb_context_new(XKB_CONTEXT_NO_FLAGS)};
  std::unique_ptr<xkb_keymap, KeymapDeleter> keymap;
  std::uint64_t serial = 0;

  // Acts only on a change: capabilities 3 (pointer and keyboard) ask for a keyboard once, a
  // repeated 3 does nothing, and a later 1 (pointer only) drops it.
  void take_keyboard(std::uint32_t capabilities) {
    if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && !keyboard) {
      keyboard.reset(wl_seat_get_keyboard(seat.get()));
      wl_keyboard_add_listener(keyboard.get(), &kKeyboardListener, this);
    } else if (!(capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && keyboard) {
      // The seat lost its keyboard (GNOME's goes with the remote-desktop session whose keys made
      // it): the next one has to be woken, and may bring another keymap.
      keyboard.reset();
      keymap.reset();
      // Counted although no keymap came, so that readings of the lost one no longer match.
      ++serial;
    }
  }

  static void on_capabilities(void* data, wl_seat*, std::uint32_t capabilities) noexcept {
    static_cast<Parts*>(data)->take_keyboard(capabilities);
  }
  static void on_name(void*, wl_seat*, const char*) noexcept {}
  static constexpr wl_seat_listener kSeatListener{on_capabilities, on_name};

  static void on_keymap(void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) noexcept {
    auto* parts = static_cast<Parts*>(data);
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
      // The mapping is needed only while xkbcommon parses the text; the compiled keymap keeps no
      // pointer into it.
      void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (mapped != MAP_FAILED) {
        // The text ends with a NUL inside `size`.
        xkb_keymap* keymap = xkb_keymap_new_from_buffer(parts->context.get(), static_cast<const char*>(mapped),
                                                        ::strnlen(static_cast<const char*>(mapped), size),
                                                        XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
        ::munmap(mapped, size);
        // A text that does not compile leaves the former keymap and serial in place.
        if (keymap) {
          parts->keymap.reset(keymap);
          ++parts->serial;
        }
      }
    }
    ::close(fd);
  }
  // Unused events still need a handler: libwayland aborts when an event meets a null listener
  // entry.
  static void on_enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) noexcept {}
  static void on_leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) noexcept {}
  static void on_key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) noexcept {}
  static void on_modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                           std::uint32_t) noexcept {}
  static void on_repeat_info(void*, wl_keyboard*, std::int32_t, std::int32_t) noexcept {}
  static constexpr wl_keyboard_listener kKeyboardListener{on_keymap, on_enter, on_leave, on_key, on_modifiers,
                                                          on_repeat_info};
};

std::expected<std::unique_ptr<CompositorKeymap>, std::string> CompositorKeymap::open(const std::string& display_name) {
  auto connection = wl::Connection::open(display_name);
  if (!connection) return std::unexpected(connection.error());
  auto parts = std::make_unique<Parts>();
  parts->connection = std::move(*connection);
  parts->seat.reset(static_cast<wl_seat*>(parts->connection->bind(&wl_seat_interface, 4)));
  if (!parts->seat) return std::unexpected(std::string("the compositor has no seat"));
  wl_seat_add_listener(parts->seat.get(), &Parts::kSeatListener, parts.get());
  // The capabilities, then the keymap of the keyboard they name.
  for (int i = 0; i < 2; ++i) {
    if (!parts->connection->roundtrip(wl::Clock::now() + 5s)) {
      return std::unexpected("the compositor did not answer: " + parts->connection->error_text());
    }
  }
  // A seat without a keyboard is no error here: keymap() is then null until wait_for_keyboard() or
  // refresh() takes one in.
  return std::unique_ptr<CompositorKeymap>(new CompositorKeymap(std::move(parts)));
}

CompositorKeymap::CompositorKeymap(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
// Defined here because the header sees Parts only as an incomplete type, which unique_ptr cannot
// delete.
CompositorKeymap::~CompositorKeymap() = default;

bool CompositorKeymap::wait_for_keyboard(std::chrono::steady_clock::time_point deadline) {
  // Round trips: a keyboard the seat gains is asked for, then its keymap arrives.
  while (!parts_->keymap && std::chrono::steady_clock::now() < deadline) {
    if (!parts_->connection->roundtrip(deadline)) return false;
    // Without the pause, quick answers would turn the wait into a busy loop; it can overrun the
    // deadline by about 20 ms.
    if (!parts_->keymap) std::this_thread::sleep_for(20ms);
  }
  return parts_->keymap != nullptr;
}

bool CompositorKeymap::refresh() { return parts_->connection->dispatch_pending() && !parts_->connection->broken(); }
// Borrowed: the pointer is good only until the next refresh() or wait_for_keyboard(), which may
// replace or drop the keymap.
xkb_keymap* CompositorKeymap::keymap() const { return parts_->keymap.get(); }
std::uint64_t CompositorKeymap::serial() const { return parts_->serial; }

}  // namespace sayo::paste
