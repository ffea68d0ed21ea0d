// The frame of the IPC commands: reading a call's arguments with the framework's refusal
// texts, and running a command from a table at once on the main thread (sync) or as a task on
// the async runtime (async), answering its result, its error's display text, or the refusal.
// Each table row declares the argument keys its body reads, so the table alone describes what
// a page must send (describe_commands); a body that reads an undeclared key, or reads a key
// as required that the row calls optional or the other way round, fails as a bug.
// dispatch() runs on the main thread; Args is used by one command body at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/host.hpp"
#include "json/strict.hpp"

namespace sayo::commands {

using Json = json::Json;
// A command's result: its JSON value (null for none), or its error's display text. Ordered, so
// records keep their key order on the wire; plain Json values convert in byte order.
using Answer = std::expected<json::OrderedJson, std::string>;

enum class Runs { sync, async };

// The JSON a page sends for an argument: "string", "boolean", "u32", "string[]", "object" (a
// record read by its own reader) or "channel" (a channel reference).
enum class ArgType : std::uint8_t { string, boolean, u32, strings, object, channel };
std::string_view arg_type_name(ArgType type);

struct ArgSpec {
  std::string_view key;
  ArgType type;
  bool required = true;  // optional: absent and null mean none
};

class Args;

struct Command {
  std::string_view name;
  Runs runs;
  Answer (*body)(const Args& args);
  std::span<const ArgSpec> args{};
};

class Args {
 public:
  Args(const Command& command, const Json& payload, host::App& app, std::string window)
      : command_(command.name), specs_(command.args), payload_(payload), app_(app), window_(std::move(window)) {}

  // A payload argument of a plain type (std::string, bool, integers with their width and sign,
  // double, std::vector<...>, Json). Refused when absent, null, or of another type.
  template <typename T>
  std::expected<T, std::string> required(std::string_view key) const;
  // Absent or null is none.
  template <typename T>
  std::expected<std::optional<T>, std::string> optional(std::string_view key) const;
  // Arguments of the command's own types: `read` turns the JSON value into T or an error text.
  template <typename T, typename Read>
  std::expected<T, std::string> required_as(std::string_view key, Read&& read) const;
  template <typename T, typename Read>
  std::expected<std::optional<T>, std::string> optional_as(std::string_view key, Read&& read) const;
  // An IPC channel reference ("__CHANNEL__:<id>") of the calling window.
  std::expected<host::Channel, std::string> channel(std::string_view key) const;

  // Injected shared state (`name` is the argument's name, "data" or "state").
  template <typename T>
  std::expected<std::shared_ptr<T>, std::string> state(std::string_view name) const;

  host::App& app() const { return app_; }
  const std::string& window() const { return window_; }
  std::string_view command() const { return command_; }

 private:
  std::expected<const Json*, std::string> find(std::string_view key, bool optional) const;
  std::string invalid(std::string_view key, const std::string& why) const;
  // Throws std::logic_error when the row does not declare `key` so.
  void check_declared(std::string_view key, bool optional) const;

  std::string_view command_;
  std::span<const ArgSpec> specs_;
  const Json& payload_;
  host::App& app_;
  std::string window_;
};

// Exact, case-sensitive match without allocating; null when the table has no such name.
const Command* find_command(std::span<const Command> table, std::string_view name);

// The invoke handler over `table`: false (nothing answered) when the name is not in it.
bool dispatch(std::span<const Command> table, host::App& app, host::Invocation& call);

// The table as data, in table order:
//   [{"name": "add_user_term", "runs": "async",
//     "args": [{"key": "writtenForm", "type": "string", "required": true}, ...]}, ...]
json::OrderedJson describe_commands(std::span<const Command> table);

// ---- templates ----

template <typename T>
std::expected<T, std::string> Args::required(std::string_view key) const {
  return required_as<T>(key, [](const Json& v) { return json::as<T>(v); });
}

template <typename T>
std::expected<std::optional<T>, std::string> Args::optional(std::string_view key) const {
  return optional_as<T>(key, [](const Json& v) { return json::as<T>(v); });
}

template <typename T, typename Read>
std::expected<T, std::string> Args::required_as(std::string_view key, Read&& read) const {
  auto value = find(key, false);
  if (!value) return std::unexpected(value.error());
  std::expected<T, std::string> taken = read(**value);
  if (!taken) return std::unexpected(invalid(key, taken.error()));
  return taken;
}

template <typename T, typename Read>
std::expected<std::optional<T>, std::string> Args::optional_as(std::string_view key, Read&& read) const {
  auto value = find(key, true);
  if (!value) return std::unexpected(value.error());
  if (*value == nullptr) return std::optional<T>{};
  std::expected<T, std::string> taken = read(**value);
  if (!taken) return std::unexpected(invalid(key, taken.error()));
  return std::optional<T>(std::move(*taken));
}

template <typename T>
std::expected<std::shared_ptr<T>, std::string> Args::state(std::string_view name) const {
  if (auto value = app_.state<T>()) return value;
  return std::unexpected("state not managed for field `" + std::string(name) + "` on command `" +
                         std::string(command_) + "`");
}

}  // namespace sayo::commands
