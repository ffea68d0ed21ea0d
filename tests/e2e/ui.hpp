// Driving the real Sayo windows as a user does, for the end-to-end tests: controls found by the
// names they show (AT-SPI, tests/e2e/atspi.py), keys typed into the focused window with xdotool,
// and screenshots of the whole screen kept under build/tests/e2e/artifacts/<folder>/.
// Runs on the test's thread; a step that fails records a GoogleTest failure with what the
// program showed at that moment.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace sayo::e2e {

class Ui {
 public:
  // Screenshots go to artifacts/<folder>/<test name>-<step>.png.
  explicit Ui(const std::string& folder);

  const std::filesystem::path& artifacts() const { return artifacts_; }

  // wait, press or focus a control named `label` of the AT-SPI role `role` ("*" for any);
  // false (and a failure) when it is not shown within `seconds`.
  bool step(const std::string& command, const std::string& role, const std::string& label, int seconds = 20);
  // Its AT-SPI states ("checked", "focused", ...), separated by blanks.
  std::string states(const std::string& role, const std::string& label) const;
  // Whether it is shown within `seconds`, without failing.
  bool shown(const std::string& role, const std::string& label, int seconds) const;

  // Focuses the field, types `text` and waits until the field holds it (a password field: as
  // many characters), so that the next step cannot take the focus from keys still on their way.
  void fill(const std::string& role, const std::string& label, std::string_view text);

  // Brings the main window forward, then types `text` or presses the xdotool key chord `keys`.
  static void type(std::string_view text);
  static void key(std::string_view keys);

  // Taken once the step's entry animation (about half a second) has settled.
  void shot(const std::string& step) const;

 private:
  std::filesystem::path artifacts_;
};

}  // namespace sayo::e2e
