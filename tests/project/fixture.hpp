// Temporary project folders for the project tests.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>

#include "temp_dir.hpp"

namespace sayo::project::test {

namespace fs = std::filesystem;

using ::sayo::test::TempDir;
using ::sayo::test::read_file;

// Writes a file, creating its folders.
inline void write_file(const fs::path& path, const std::string& bytes = "") {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Runs a shell command quietly; throws when it fails.
inline void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

inline std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// A real git repository at `dir`.
inline void git_init(const fs::path& dir) {
  fs::create_directories(dir);
  run("git init -q " + quoted(dir));
}

// Counts events and lets a test wait for a number of them.
class Counter {
 public:
  void hit() {
    // Notified under the lock: a waiter that returns may destroy the counter at once.
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  int count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }
  bool wait_for(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return count_ >= n; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// Holds the threads that pass it until the test releases it.
class Gate {
 public:
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    released_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [&] { return !held_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
};

}  // namespace sayo::project::test
