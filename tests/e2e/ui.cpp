#include "e2e/ui.hpp"

#include <gtest/gtest.h>

#include "build_config.hpp"
#include "e2e/session.hpp"

namespace sayo::e2e {
namespace {

std::string test_name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

Command atspi(const std::vector<std::string>& args, std::chrono::milliseconds timeout = 30s) {
  std::vector<std::string> argv{"/usr/bin/python3", std::string(build::kSourceDir) + "/tests/e2e/atspi.py"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, timeout);
}

void activate_main_window() {
  run({"xdotool", "search", "--onlyvisible", "--name", "^Sayo$", "windowactivate", "--sync"});
}

}  // namespace

Ui::Ui(const std::string& folder)
    : artifacts_(std::filesystem::path(build::kBinaryDir) / "tests" / "e2e" / "artifacts" / folder) {
  std::filesystem::create_directories(artifacts_);
}

bool Ui::step(const std::string& command, const std::string& role, const std::string& label, int seconds) {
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
