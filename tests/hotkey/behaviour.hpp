// The hotkey's behaviour table, run against each facility where the machine can run it: the X11
// grab on a private X server (x11/), the GlobalShortcuts portal in a private KWin session
// (wayland/). A rig gives the facility and presses keys the way that display system's keyboard
// does; the cases (behaviour_table.cpp) are the same for both.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hotkey/hotkey.hpp"

namespace sayo::hotkey {

class HotkeyRig {
 public:
  virtual ~HotkeyRig() = default;
  virtual std::shared_ptr<ShortcutFacility> facility() = 0;
  // Presses the keys (Linux input codes) in order, holds them for `held`, releases them in
  // reverse order. Fails the test when the keys cannot be sent.
  virtual void press(const std::vector<int>& keys, std::chrono::milliseconds held) = 0;
};

struct RigMaker {
  std::string name;
  // The rig, or why this machine cannot run it (the test is skipped with that reason).
  std::function<std::expected<std::unique_ptr<HotkeyRig>, std::string>()> make;
};

class HotkeyBehaviour : public ::testing::TestWithParam<RigMaker> {
 protected:
  void SetUp() override;

  // Edges until none comes for `quiet`; the first may take `first` to come.
  std::vector<state::HotkeyEdge> edges(std::chrono::milliseconds first = std::chrono::seconds(5),
                                       std::chrono::milliseconds quiet = std::chrono::milliseconds(700));
  void tap(const std::vector<int>& keys) { rig_->press(keys, std::chrono::milliseconds(60)); }

  std::unique_ptr<HotkeyRig> rig_;
  std::optional<rt::Receiver<state::HotkeyEvent>> rx_;
  std::optional<HotkeyController> controller_;
};

inline void PrintTo(const RigMaker& maker, std::ostream* out) { *out << maker.name; }

inline std::string rig_name(const ::testing::TestParamInfo<RigMaker>& info) { return info.param.name; }

}  // namespace sayo::hotkey
