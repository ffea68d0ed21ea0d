/*
 * Looks a call up by name in the table and runs the row's body, either before dispatch() returns
 * or in a spawned task, turning its outcome into the reply. The body reads arguments through Args,
 * whose typed readers go through find(), which first holds the read against the row's declaration.
 * A bad payload comes back as an error value for the body to pass on, while a mismatch with the
 * row throws and is answered in run().
 */
#include "commands/dispatch.hpp"

#include <stdexcept>

#include "log/log.hpp"
#include "runtime/task.hpp"

namespace sayo::commands {
namespace {

constexpr std::string_view kTarget = "sayo_desktop_lib::commands";

void run(const Command& command, host::App& app, host::Invocation& call) {
  // Args keeps a reference to the payload, so `call` must stay alive and in place until the body
  // returns.
  Args args(command, call.payload, app, call.window);
  try {
    Answer answer = command.body(args);
    if (answer) call.reply.ok(*answer);
    else call.reply.err(answer.error());
  } catch (const std::exception& e) {
    // A bug, not a refusal: the page still gets its one answer.
    log::error(kTarget, "command failed", {{"command", command.name}, {"err", e.what()}});
    call.reply.err(e.what());
  }
}

}  // namespace

std::string_view arg_type_name(ArgType type) {
  switch (type) {
    case ArgType::string: return "string";
    case ArgType::boolean: return "boolean";
    case ArgType::u32: return "u32";
    case ArgType::strings: return "string[]";
    case ArgType::object: return "object";
    case ArgType::channel: return "channel";
  }
  return "unknown";
}

void Args::check_declared(std::string_view key, bool optional) const {
  for (const auto& spec : specs_) {
    if (spec.key != key) continue;
    // The flags are opposites, so equal means mismatch: a row with required = true read with
    // optional = true throws.
    if (spec.required == optional) {
      throw std::logic_error("command " + std::string(command_) + " reads argument " + std::string(key) + " as " +
                             (optional ? "optional" : "required") + " but declares it otherwise");
    }
    return;
  }
  throw std::logic_error("command " + std::string(command_) + " reads undeclared argument " + std::string(key));
}

std::expected<const Json*, std::string> Args::find(std::string_view key, bool optional) const {
  check_declared(key, optional);
  // Refused for optional keys too: only an object can leave a key out.
  if (!payload_.is_object()) {
    return std::unexpected("command " + std::string(command_) + " expected a value for key " + std::string(key) +
                           " but the payload is not a JSON object");
  }
  auto it = payload_.find(key);
  // Null under a required key is not missing here; it goes on to the reader, which accepts or
  // refuses it.
  if (it == payload_.end() || (optional && it->is_null())) {
    if (optional) return nullptr;
    return std::unexpected("command " + std::string(command_) + " missing required key " + std::string(key));
  }
  return &*it;
}

std::string Args::invalid(std::string_view key, const std::string& why) const {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + why;
}

std::expected<host::Channel, std::string> Args::channel(std::string_view key) const {
  return required_as<host::Channel>(key, [this](const Json& v) { return host::Channel::from_arg(app_, window_, v); });
}

const Command* find_command(std::span<const Command> table, std::string_view name) {
  for (const auto& command : table) {
    if (command.name.size() == name.size() && command.name == name) return &command;
  }
  return nullptr;
}

// A spawned task keeps a pointer to the row and a reference to `app`, so both must outlive it. It
// also takes `call` over, leaving the caller a moved-from object.
bool dispatch(std::span<const Command> table, host::App& app, host::Invocation& call) {
  const Command* command = find_command(table, call.command);
  // Checked before anything is moved, so the caller still holds the whole call and can answer it.
  if (!command) return false;
  if (command->runs == Runs::sync) {
    run(*command, app, call);
    return true;
  }
  // The task owns the call from here; its join handle is dropped.
  rt::spawn([command, &app, call = std::move(call)]() mutable { run(*command, app, call); });
  return true;
}

json::OrderedJson describe_commands(std::span<const Command> table) {
  json::OrderedJson out = json::OrderedJson::array();
  for (const auto& command : table) {
    // A row without arguments still gets an empty array.
    json::OrderedJson args = json::OrderedJson::array();
    for (const auto& spec : command.args) {
      args.push_back({{"key", spec.key}, {"type", arg_type_name(spec.type)}, {"required", spec.required}});
    }
    out.push_back({{"name", command.name}, {"runs", command.runs == Runs::sync ? "sync" : "async"}, {"args", args}});
  }
  return out;
}

}  // namespace sayo::commands
