// The IPC command registry: the table of the system's commands that pages call by name, and
// dispatch_command, the one invoke handler the start-up sequence gives the host. Called on the
// main thread; command_table() from any thread.
#pragma once

#include <span>

#include "commands/dispatch.hpp"

namespace sayo::commands {

std::span<const Command> command_table();

// Answers whether `call` names a command of the table (and then answers it, now or from its
// task); a name outside the table is left to the host, which refuses it as not found.
bool dispatch_command(host::App& app, host::Invocation& call);

}  // namespace sayo::commands
