#include "commands/registry.hpp"

#include <array>

namespace sayo::commands {
namespace {

// The system's commands, in the order of the command list. A row joins when the code of its
// body lands; until then the name is refused as not found, like any other unknown name.
constexpr std::array<Command, 0> kCommands{};

}  // namespace

std::span<const Command> command_table() { return kCommands; }

bool dispatch_command(host::App& app, host::Invocation& call) { return dispatch(command_table(), app, call); }

}  // namespace sayo::commands
