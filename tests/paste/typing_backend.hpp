// The typing behaviour every injector must show, run against each implementation: one test
// executable per display system links typing_behaviour.cpp with its own backend() (the
// injector, the display its probe window runs on, and why this machine cannot run it).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "paste/probe.hpp"
#include "paste/text_injector.hpp"

namespace sayo::paste::test {

struct Backend {
  Probe::Display display = Probe::Display::x11;
  // Empty when the test can run; otherwise the reason it is skipped.
  std::function<std::string()> unavailable;
  // A new injector for the session the test runs in; the error says why there is none.
  std::function<std::expected<std::shared_ptr<TextInjector>, std::string>()> injector;
  // Taps a key of the session's own keyboard, by Linux input code (KEY_CAPSLOCK), as the user
  // would: what it locks holds for the whole seat.
  std::function<std::expected<void, std::string>(int code)> tap_key;
  // False where the seat has no keyboard until a typist's first key (headless GNOME).
  bool seat_has_keyboard = true;
};

// Defined once per test executable.
const Backend& backend();

// Where two texts part, for a failure message that a long text would otherwise hide.
std::string first_difference(const std::string& got, const std::string& expected);

// More distinct characters than a keyboard map has room for (400 CJK ideographs, with "é "
// between some), twice, so the ones typed long before keep being needed again.
std::string many_distinct_characters();

// A probe window focused on the backend's display, and the backend's injector.
struct Typing : ::testing::Test {
  void SetUp() override;
  // Injects and answers what the window received once it holds as many characters as
  // `expected` (or when that took too long). Checks what every typist promises of one text: it
  // is typed, or pasted in one paste with nothing typed after it (a key sent after a paste can
  // overtake it).
  std::string type(const std::string& text, const std::string& expected);
  std::optional<Probe> probe;
  std::shared_ptr<TextInjector> injector;
};

}  // namespace sayo::paste::test
