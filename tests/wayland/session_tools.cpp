/*
 * Runs shell commands for their output and keeps one portal connection that callers share.
 */
#include "wayland/session_tools.hpp"

#include <cstdio>

namespace sayo::test {

std::string command_output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[65536];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

std::shared_ptr<display::Portal> shared_portal() {
  // A failed open is kept too, so later calls return null without retrying.
  static auto portal = display::Portal::open();
  return portal ? *portal : nullptr;
}

}  // namespace sayo::test
