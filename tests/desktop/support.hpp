// Test helpers for the real `sayo` on a private desktop: a child process with its own folders,
// a throwaway keyring, and the windows it maps; its pages are read through the Inspector.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "inspector/inspector.hpp"
#include "temp_dir.hpp"

namespace sayo::test {

using Json = nlohmann::json;

// Polls `pred` every 100 ms until it holds or `timeout` passes; its last answer.
inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return pred();
}

// The main page as the product serves it.
inline constexpr const char* kPage = "sayo-app://localhost/index.html";

// A fixture whose test gets a fresh folder `home_` (for sayo's HOME and XDG folders), removed
// afterwards.
class WithHome : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::filesystem::path home_;

 private:
  std::optional<TempDir> dir_;
};

// A free TCP port on 127.0.0.1 (bound, read, released).
int free_port();

// Starts `argv` (found on the search path) with the environment plus `env` (a value of nullopt
// unsets), standard output and error appended to `log`, standard input empty; its pid or -1.
int spawn(std::vector<std::string> argv, const std::vector<std::pair<std::string, std::optional<std::string>>>& env,
          const std::filesystem::path& log);

// An unlocked throwaway gnome-keyring on this desktop's session bus, its files under `home`; it
// ends with the bus. False when gnome-keyring-daemon is missing, or did not start and take the
// Secret Service name within scripts/keyring-start's time limit.
bool start_keyring(const std::filesystem::path& home);

class Sayo {
 public:
  // Starts build/sayo with HOME and the XDG folders under `home` and the inspector on `port`.
  Sayo(const std::filesystem::path& home, int inspector_port, std::vector<std::string> args = {},
       std::vector<std::pair<std::string, std::optional<std::string>>> env = {});
  ~Sayo();
  Sayo(const Sayo&) = delete;
  Sayo& operator=(const Sayo&) = delete;

  // The exit status, or nullopt when still running after `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  bool running();
  std::string output() const;  // stdout and stderr so far
  int pid() const { return pid_; }
  // The web content processes the program started (WebKitWebProcess), by pid.
  std::vector<int> web_processes() const;

 private:
  int pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path log_;
};

// Whether an X window titled exactly `title` is mapped (xdotool).
bool visible_window(const std::string& title);

// The client area of the mapped window titled `title`: x, y, width, height.
std::optional<std::array<int, 4>> window_geometry(const std::string& title);

}  // namespace sayo::test
