// Stack traces of the calling thread, for fatal failures and error reports. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sayo {

// Return addresses of the calling thread, innermost first, without this function's own frame.
std::vector<std::uintptr_t> capture_frames(int skip = 0);

struct FrameInfo {
  std::uintptr_t address = 0;
  std::uintptr_t image_base = 0;   // 0 when unknown
  std::uintptr_t symbol_base = 0;  // 0 when unknown
  std::string function;            // demangled; empty when the symbol is not exported
  std::string module;              // the file of the executable or library
};

FrameInfo describe_frame(std::uintptr_t address);

// One line per frame: "  <n>: <function> (<module>+0x<offset>)".
std::string format_frames(const std::vector<std::uintptr_t>& frames);

}  // namespace sayo
