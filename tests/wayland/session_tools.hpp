// Small pieces the tests inside a private Wayland session share. Any thread.
#pragma once

#include <memory>
#include <string>

#include "display/portal.hpp"

namespace sayo::test {

// What `command` (run by the shell) writes to its standard output; empty when it cannot start.
std::string command_output(const std::string& command);

// One portal connection for the whole test program, opened at first use; null without a portal.
std::shared_ptr<display::Portal> shared_portal();

}  // namespace sayo::test
