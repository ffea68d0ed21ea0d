// The keymap the compositor hands its clients (wl_keyboard.keymap), kept current: a layout
// configured anew arrives as a new keymap, read at the next refresh(). Internal to the paste
// module; one thread at a time.
#pragma once

#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace sayo::paste {

class CompositorKeymap {
 public:
  struct Parts;

  static std::expected<std::unique_ptr<CompositorKeymap>, std::string> open(const std::string& display_name);
  ~CompositorKeymap();

  // Takes in what the compositor sent since; false when the connection broke.
  bool refresh();
  // Waits until the seat has a keyboard and its keymap came, or `deadline`; whether it has.
  bool wait_for_keyboard(std::chrono::steady_clock::time_point deadline);
  // The keymap as last sent; null before the compositor sent one, and again once the seat lost
  // its keyboard (a seat without a keyboard).
  xkb_keymap* keymap() const;
  // Counts the keymaps received, so a caller knows when what it read from one is stale.
  std::uint64_t serial() const;

 private:
  explicit CompositorKeymap(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace sayo::paste
