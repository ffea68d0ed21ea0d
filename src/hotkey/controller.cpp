#include <chrono>
#include <utility>

#include "hotkey/hotkey.hpp"
#include "log/log.hpp"

namespace sayo::hotkey {
namespace {

std::string_view edge_name(state::HotkeyEdge edge) {
  return edge == state::HotkeyEdge::pressed ? "Pressed" : "Released";
}

}  // namespace

HotkeyController::HotkeyController(std::shared_ptr<ShortcutFacility> facility, rt::Sender<state::HotkeyEvent> tx)
    : facility_(std::move(facility)), tx_(std::move(tx)) {}

HotkeyController::~HotkeyController() {
  std::lock_guard lock(mutex_);
  if (!chord_) return;
  if (auto parsed = parse_chord(*chord_)) static_cast<void>(facility_->unregister_shortcut(*parsed));
}

std::expected<void, std::string> HotkeyController::rebind(std::string_view text) {
  auto parsed = parse_chord(text);
  if (!parsed) return std::unexpected("parse chord: " + parsed.error());

  // Held to the end: concurrent rebinds must not interleave their unregister and register.
  std::lock_guard lock(mutex_);
  if (auto old = std::exchange(chord_, std::nullopt)) {
    if (auto previous = parse_chord(*old)) static_cast<void>(facility_->unregister_shortcut(*previous));
  }
  auto registered = facility_->register_shortcut(*parsed, [tx = tx_](state::HotkeyEdge edge) {
    // Stamped first: the machine measures a hold between the edges, not when it handles them.
    const state::EdgeTime at = std::chrono::steady_clock::now();
    log::info(kLogTarget, "hotkey event received", {{"edge", edge_name(edge)}});
    tx.send(state::HotkeyEvent{edge, at});  // nobody forwarding: the edge is lost
  });
  if (!registered) return std::unexpected("register chord: " + registered.error());
  chord_ = std::string(text);
  log::info(kLogTarget, "hotkey bound", {{"chord", text}});
  return {};
}

std::optional<std::string> HotkeyController::chord() const {
  std::lock_guard lock(mutex_);
  return chord_;
}

std::optional<std::string> HotkeyController::trigger() const {
  // Without the lock: a rebind holds it while the desktop's dialog is open.
  return facility_->trigger();
}

std::optional<std::string> HotkeyController::note() const { return facility_->note(); }

void forward_hotkey_events(rt::Receiver<state::HotkeyEvent> events, rt::Sender<state::StateEvent> machine,
                           std::function<void(state::HotkeyEdge)> observe) {
  while (auto event = events.recv()) {
    if (observe) observe(event->edge);
    machine.send(state::event::Hotkey{event->edge, event->at});
  }
}

}  // namespace sayo::hotkey
