// Typing through the compositor's virtual-keyboard protocol (wlroots compositors). The keyboard
// carries a keymap made for the text (keymap_writer.hpp): every character on a key of its own,
// so what arrives is exact whatever layout the user's own keyboard has, and a layout switched
// meanwhile changes nothing here (that layout belongs to the other keyboard). The compositor
// hands the focused application the keymap of whichever keyboard sent the last key, so the
// user's keyboard gets its own keymap back with its next key press.
//
// The connection, the keyboard and the keymap last sent are kept between calls: a new keymap
// makes the focused application compile it again, which a text whose characters the last one
// had does not need.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <unordered_map>

#include "log/log.hpp"
#include "paste/keymap_writer.hpp"
#include "paste/keysyms.hpp"
#include "paste/paste.hpp"
#include "paste/typing_turn.hpp"
#include "paste/wayland.hpp"
#include "wayland/virtual-keyboard-unstable-v1-client.h"

namespace sayo::paste {
namespace {

using namespace std::chrono_literals;
using wl::Clock;

constexpr auto kAnswerLimit = 5s;        // for the compositor to take a batch of keys or a keymap
constexpr auto kHeldKeyLimit = 2s;       // for the hotkey's keys to come up
constexpr std::size_t kFlushEvery = 64;  // keys per write: libwayland's buffer holds about 200 requests
constexpr std::size_t kSyncEvery = 512;  // keys the compositor may have queued before we wait for it
// The compositor passes keys on at once, and drops an application whose unread events fill its
// socket (about 3,000 keys' worth); nothing tells the typist how far behind the application is.
// So after a first burst the keys go at a bounded rate, which an application that keeps up
// with that rate never falls far behind.
constexpr std::size_t kBurst = 1024;
constexpr auto kBatchInterval = 25ms;  // per kFlushEvery keys: about 2,500 keys a second
// Applications read a new keymap as an event of their own, and some compositors apply it to
// the seat only with the keyboard's next key: a key sent right behind a keymap can be read
// with the old one. So a new keymap is followed by a key without a character of its own (it
// types nothing on either keymap), then a wait for the compositor, before the text's keys.
constexpr std::uint32_t kSettleKeycode = 255;

enum : std::uint32_t { kReleased = 0, kPressed = 1 };

std::uint32_t now_ms() {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

// The keyboard and what it was last given. Members are released in reverse order, the
// connection last.
struct Keyboard {
  std::unique_ptr<wl::Connection> connection;
  wl::ProxyPtr<wl_seat, wl::destroy_proxy<wl_seat>> seat;
  wl::ProxyPtr<zwp_virtual_keyboard_manager_v1, wl::destroy_proxy<zwp_virtual_keyboard_manager_v1>> manager;
  wl::ProxyPtr<zwp_virtual_keyboard_v1, zwp_virtual_keyboard_v1_destroy> keyboard;
  std::unordered_map<unsigned long, std::uint32_t> codes;  // keysym -> evdev code in the keymap sent
};

std::expected<Keyboard, std::string> open_keyboard(const std::string& display_name) {
  auto connection = wl::Connection::open(display_name);
  if (!connection) return std::unexpected(connection.error());
  Keyboard kb;
  kb.connection = std::move(*connection);
  if (!kb.connection->find(zwp_virtual_keyboard_manager_v1_interface.name)) {
    return std::unexpected(std::string("the compositor does not offer the virtual-keyboard protocol"));
  }
  kb.seat.reset(static_cast<wl_seat*>(kb.connection->bind(&wl_seat_interface, 1)));
  if (!kb.seat) return std::unexpected(std::string("the compositor has no seat"));
  kb.manager.reset(static_cast<zwp_virtual_keyboard_manager_v1*>(
      kb.connection->bind(&zwp_virtual_keyboard_manager_v1_interface, 1)));
  kb.keyboard.reset(zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(kb.manager.get(), kb.seat.get()));
  // A compositor that does not let this client type answers with a protocol error.
  if (!kb.connection->roundtrip(Clock::now() + kAnswerLimit)) {
    return std::unexpected("the compositor refused a virtual keyboard (" + kb.connection->error_text() + ")");
  }
  return kb;
}

// Hands the keymap to the compositor through a sealed memory file.
bool send_keymap(Keyboard& kb, const std::string& keymap) {
  const int fd = ::memfd_create("sayo-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return false;
  // Sent with its terminating NUL, as the keymap format asks.
  const std::size_t size = keymap.size() + 1;
  bool written = true;
  for (std::size_t at = 0; at < size && written;) {
    const ssize_t n = ::write(fd, keymap.c_str() + at, size - at);
    written = n > 0;
    if (written) at += static_cast<std::size_t>(n);
  }
  if (written) {
    ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    zwp_virtual_keyboard_v1_keymap(kb.keyboard.get(), WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                   static_cast<std::uint32_t>(size));
  }
  ::close(fd);  // libwayland sends a duplicate
  return written;
}

void tap(Keyboard& kb, std::uint32_t code) {
  const std::uint32_t time = now_ms();
  zwp_virtual_keyboard_v1_key(kb.keyboard.get(), time, code, kPressed);
  zwp_virtual_keyboard_v1_key(kb.keyboard.get(), time, code, kReleased);
}

class VirtualKeyboardInjector final : public TextInjector {
 public:
  VirtualKeyboardInjector(WaylandTypingOptions options, Keyboard keyboard)
      : options_(std::move(options)), keyboard_(std::move(keyboard)) {}

  std::expected<state::InjectorKind, std::string> inject(const std::string& text) override {
    const auto syms = keysyms_for_text(text);
    if (syms.empty()) return state::InjectorKind::direct;
    const auto turn = take_typing_turn();
    if (typing_stopped()) return std::unexpected(std::string(kQuitting));
    if (options_.wait_for_keys_up) options_.wait_for_keys_up(Clock::now() + kHeldKeyLimit);
    // A compositor that went away (or restarted) since the last call: connect again.
    if (!keyboard_ || keyboard_->connection->broken() || !keyboard_->connection->dispatch_pending()) {
      keyboard_.reset();
      auto reopened = open_keyboard(options_.display_name);
      if (!reopened) return std::unexpected("Wayland virtual keyboard init failed: " + reopened.error());
      keyboard_ = std::move(*reopened);
    }
    if (auto typed = type(*keyboard_, syms); !typed) {
      keyboard_.reset();  // the next call starts afresh
      return std::unexpected("Wayland virtual keyboard typing failed: " + typed.error());
    }
    return state::InjectorKind::direct;
  }

 private:
  static std::expected<void, std::string> type(Keyboard& kb, const std::vector<unsigned long>& syms) {
    wl::Connection& connection = *kb.connection;
    const auto broke = [&] { return std::unexpected(connection.error_text()); };
    std::size_t i = 0;
    std::size_t since_sync = 0;
    auto next_batch = Clock::now();
    for (const KeymapStretch& stretch : plan_keymaps(syms)) {
      if (typing_stopped()) return std::unexpected(std::string(kQuitting));
      const bool known = std::all_of(stretch.keys.begin(), stretch.keys.end(),
                                     [&](unsigned long sym) { return kb.codes.contains(sym); });
      if (!known) {
        const auto& keys = stretch.keys;
        auto keymap = write_keymap(keys);
        if (!keymap) return std::unexpected(keymap.error());
        if (!send_keymap(kb, *keymap)) return std::unexpected(std::string("cannot hand the keymap over"));
        kb.codes.clear();
        for (std::size_t k = 0; k < keys.size(); ++k) kb.codes[keys[k]] = kFirstKeycode + static_cast<std::uint32_t>(k) - 8;
        zwp_virtual_keyboard_v1_modifiers(kb.keyboard.get(), 0, 0, 0, 0);
        tap(kb, kSettleKeycode - 8);
        if (!connection.roundtrip(Clock::now() + kAnswerLimit)) return broke();
        since_sync = 0;
      }
      for (; i < stretch.end; ++i) {
        tap(kb, kb.codes.at(syms[i]));
        ++since_sync;
        if ((i + 1) % kFlushEvery == 0) {
          if (!connection.flush(Clock::now() + kAnswerLimit)) return broke();
          // Every key sent so far is up again: a place to stop.
          if (typing_stopped()) return std::unexpected(std::string(kQuitting));
          if (i + 1 >= kBurst) {
            std::this_thread::sleep_until(next_batch);
            next_batch = std::max(next_batch, Clock::now()) + kBatchInterval;
          }
        }
        if (since_sync >= kSyncEvery) {
          if (!connection.roundtrip(Clock::now() + kAnswerLimit)) return broke();
          since_sync = 0;
        }
      }
    }
    // Done once the compositor has passed every key on.
    if (!connection.roundtrip(Clock::now() + kAnswerLimit)) return broke();
    return {};
  }

  WaylandTypingOptions options_;
  std::optional<Keyboard> keyboard_;  // used under the typing turn only
};

}  // namespace

std::expected<std::shared_ptr<TextInjector>, std::string> open_virtual_keyboard(const WaylandTypingOptions& options) {
  auto keyboard = open_keyboard(options.display_name);
  if (!keyboard) return std::unexpected(keyboard.error());
  return std::make_shared<VirtualKeyboardInjector>(options, std::move(*keyboard));
}

}  // namespace sayo::paste
