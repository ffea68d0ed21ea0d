// Runs a program as a child process with a given environment and collects its output.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.hpp"

namespace sayo::test_support {

struct ChildResult {
  int exit_code = -1;  // -1 when killed by a signal
  int signal = 0;
  bool timed_out = false;
  std::string out;
  std::string err;
  std::chrono::milliseconds elapsed{0};
};

// env is the child's whole environment ("NAME=value"); nothing is inherited.
ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60));

using ::sayo::test::TempDir;

// PATH, HOME and the XDG folders inside `home`, plus the sanitizer options of this process.
std::vector<std::string> base_env(const std::filesystem::path& home);

}  // namespace sayo::test_support
