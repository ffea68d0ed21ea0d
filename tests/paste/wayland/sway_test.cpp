// Typing through the virtual-keyboard protocol into a native Wayland GTK window on a private
// headless sway (scripts/sway-env): the shared behaviour table, and what the virtual keyboard
// promises on top.
#include <sys/mman.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "paste/paste.hpp"
#include "paste/typing_backend.hpp"
#include "paste/wayland.hpp"
#include "wayland/virtual-keyboard-unstable-v1-client.h"

namespace sayo::paste {
namespace test {
namespace {

// A keyboard of the test's own on the seat, with the "us" layout, for the keys a user presses.
class SeatKeyboard {
 public:
  static std::expected<std::unique_ptr<SeatKeyboard>, std::string> open() {
    auto connection = wl::Connection::open({});
    if (!connection) return std::unexpected(connection.error());
    std::unique_ptr<SeatKeyboard> kb(new SeatKeyboard);
    kb->connection_ = std::move(*connection);
    kb->seat_ = static_cast<wl_seat*>(kb->connection_->bind(&wl_seat_interface, 1));
    kb->manager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
        kb->connection_->bind(&zwp_virtual_keyboard_manager_v1_interface, 1));
    if (!kb->seat_ || !kb->manager_) return std::unexpected(std::string("no seat or virtual keyboard"));
    kb->keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(kb->manager_, kb->seat_);
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    char* text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
    const int fd = ::memfd_create("test-keymap", MFD_CLOEXEC);
    const std::size_t size = text ? std::strlen(text) + 1 : 0;
    const bool written = text && fd >= 0 && ::write(fd, text, size) == static_cast<ssize_t>(size);
    if (written) zwp_virtual_keyboard_v1_keymap(kb->keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, size);
    if (fd >= 0) ::close(fd);
    std::free(text);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    if (!written || !kb->connection_->roundtrip(wl::Clock::now() + std::chrono::seconds(5))) {
      return std::unexpected(std::string("the keyboard's keymap was not taken"));
    }
    return kb;
  }
  ~SeatKeyboard() {
    if (keyboard_) zwp_virtual_keyboard_v1_destroy(keyboard_);
    if (manager_) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager_));
    if (seat_) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(seat_));
  }

  std::expected<void, std::string> tap(int code) {
    zwp_virtual_keyboard_v1_key(keyboard_, 0, static_cast<std::uint32_t>(code), WL_KEYBOARD_KEY_STATE_PRESSED);
    zwp_virtual_keyboard_v1_key(keyboard_, 0, static_cast<std::uint32_t>(code), WL_KEYBOARD_KEY_STATE_RELEASED);
    if (!connection_->roundtrip(wl::Clock::now() + std::chrono::seconds(5))) {
      return std::unexpected(connection_->error_text());
    }
    return {};
  }

 private:
  SeatKeyboard() = default;
  std::unique_ptr<wl::Connection> connection_;
  wl_seat* seat_ = nullptr;
  zwp_virtual_keyboard_manager_v1* manager_ = nullptr;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
};

}  // namespace

const Backend& backend() {
  static const Backend sway{
      Probe::Display::wayland,
      [] {
        if (const char* reason = std::getenv("SAYO_WAYLAND_SKIP")) return std::string(reason);
        return std::string(std::getenv("SAYO_WAYLAND_ENV") ? "" : "needs scripts/sway-env");
      },
      [] { return open_virtual_keyboard({}); },
      [](int code) -> std::expected<void, std::string> {
        static auto keyboard = SeatKeyboard::open();
        if (!keyboard) return std::unexpected(keyboard.error());
        return (*keyboard)->tap(code);
      },
  };
  return sway;
}

}  // namespace test

namespace {

using test::first_difference;
using test::Typing;

// The compositor passes keys on at once and drops a window whose unread events fill its socket
// (a few thousand keys' worth): a long transcript must not outrun the window.
TEST_F(Typing, ALongTranscriptArrivesWholeAndTheWindowStaysConnected) {
  std::string text;
  while (text.size() < 20000) text += "The quarterly report is ready, and the team will review it.\n";
  probe->clear();
  const auto typed = injector->inject(text);
  ASSERT_TRUE(typed) << typed.error();
  const std::string got = probe->wait_for(text, std::chrono::seconds(120));
  EXPECT_TRUE(got == text) << first_difference(got, text);
  EXPECT_TRUE(probe->running()) << "the window lost its connection";
}

}  // namespace
}  // namespace sayo::paste
