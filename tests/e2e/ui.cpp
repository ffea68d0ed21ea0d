/*
 * Turns each user action into a run of an outside program: atspi.py finds and operates controls,
 * xdotool sends keys, and import captures the screen. Success is judged by exit status or by
 * reading the control back. step() is the path the others lean on: when it fails, it gathers the
 * control tree and a screenshot before recording the failure, and fill() then stops before typing.
 */
#include "e2e/ui.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "build_config.hpp"
#include "e2e/session.hpp"

namespace sayo::e2e {
namespace {

// Valid only while a test is running, since GoogleTest has no current test otherwise.
std::string test_name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

Command atspi(const std::vector<std::string>& args, std::chrono::milliseconds timeout = 30s) {
  std::vector<std::string> argv{"/usr/bin/python3", std::string(build::kSourceDir) + "/tests/e2e/atspi.py"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, timeout);
}

void activate_main_window() {
  // With --sync xdotool returns once the window is active, so keys sent next do not go to another
  // window.
  run({"xdotool", "search", "--onlyvisible", "--name", "^Sayo$", "windowactivate", "--sync"});
}

}  // namespace

Ui::Ui(const std::string& folder)
    : artifacts_(std::filesystem::path(build::kBinaryDir) / "tests" / "e2e" / "artifacts" / folder) {
  std::filesystem::create_directories(artifacts_);
}

bool Ui::step(const std::string& command, const std::string& role, const std::string& label, int seconds) {
  // The script gets the limit itself and the process 30 seconds more: a 20 second wait is cut off
  // only after 50, leaving the script time to report its own failure.
  const auto done = atspi({command, role, label, std::to_string(seconds)}, std::chrono::seconds(seconds + 30));
  if (done.status == 0) return true;
  const auto tree = atspi({"tree"});
  shot("failed");
  ADD_FAILURE() << command << " " << role << " '" << label << "' failed; the program shows:\n" << tree.out;
  return false;
}

std::string Ui::states(const std::string& role, const std::string& label) const {
  return atspi({"state", role, label}).out;
}

bool Ui::shown(const std::string& role, const std::string& label, int seconds) const {
  return atspi({"wait", role, label, std::to_string(seconds)}, std::chrono::seconds(seconds + 30)).status == 0;
}

void Ui::fill(const std::string& role, const std::string& label, std::string_view text) {
  if (!step("focus", role, label)) return;
  type(text);
  // A password field shows bullets; its length still tells whether every key arrived.
  auto count = [](std::string_view s) {
    // Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "Zoë" is 4 bytes but
    // counts as 3, matching one bullet per character.
    return std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
  };
  const bool hidden = role == "password text";
  std::string shown_text;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  do {
    shown_text = atspi({"text", role, label}).out;
    if (hidden ? count(shown_text) == count(text) : shown_text == text) return;
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < deadline);
  // The text of a password field is kept out of the failure message.
  ADD_FAILURE() << role << " '" << label << "' holds '" << (hidden ? std::string("(hidden)") : shown_text)
                << "' after typing";
}

void Ui::type(std::string_view text) {
  activate_main_window();
  EXPECT_EQ(run({"xdotool", "type", "--delay", "20", std::string(text)}).status, 0);
}

void Ui::key(std::string_view keys) {
  activate_main_window();
  EXPECT_EQ(run({"xdotool", "key", "--clearmodifiers", std::string(keys)}).status, 0);
}

void Ui::shot(const std::string& step) const {
  std::this_thread::sleep_for(800ms);
  run({"import", "-window", "root", (artifacts_ / (test_name() + "-" + step + ".png")).string()});
}

}  // namespace sayo::e2e
