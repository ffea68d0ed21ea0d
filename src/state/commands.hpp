// The engine's IPC command bodies. The registry extracts the arguments and the shared state and
// calls these; each answers its JSON result or the error's display text. The synchronous ones
// run on the main thread and stay short; subscribe_levels starts a task and returns.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "audio/devices.hpp"
#include "audio/recorder.hpp"
#include "json/strict.hpp"
#include "runtime/broadcast.hpp"
#include "runtime/channel.hpp"
#include "state/events.hpp"

namespace sayo::state {

// Ordered, so records keep their fixed key order on the wire.
using CommandResult = std::expected<json::OrderedJson, std::string>;

// The five event commands: null at once, whatever the machine later does with the event;
// "channel closed" when the machine is gone. start and stop send the same toggle.
CommandResult start_recording(const rt::Sender<StateEvent>& events);
CommandResult stop_recording(const rt::Sender<StateEvent>& events);
CommandResult cancel_recording(const rt::Sender<StateEvent>& events);
CommandResult pause_recording(const rt::Sender<StateEvent>& events);
CommandResult resume_recording(const rt::Sender<StateEvent>& events);

// The input devices as a JSON array (possibly empty); never fails. `devices` is the capture
// module's list, passed in so the registry calls audio::list_input_devices().
CommandResult list_input_devices(const std::vector<audio::InputDeviceInfo>& devices);

// Null when the chord parses, else the parser's own message.
CommandResult validate_hotkey(std::string_view chord);

// The bytes of the regular files removed from the temporary folder, or the listing's error.
CommandResult sweep_tmp_command(const std::filesystem::path& tmp_dir);

// A copy of the latest transcript taken under its shared lock, or null.
CommandResult get_latest_transcript(std::shared_mutex& lock, const std::optional<std::string>& latest);

// --- the temporary folder ---

// Removes every entry of `dir` that can be removed as a file (sub-folders stay) and answers the
// total size of the regular files among them. A folder whose metadata cannot be read answers
// 0; a folder that cannot be listed answers the system's error text. Entries that cannot be
// read, measured or removed are skipped.
std::expected<std::uint64_t, std::string> sweep_tmp(const std::filesystem::path& dir);

// --- the level stream ---

// Sends one JSON text to the page's channel; false once the page that owned it is gone.
using LevelChannel = std::function<bool(std::string json_text)>;

// A level as JSON: the shortest number that reads back as the same 32-bit float; null when not
// finite.
std::string level_json(float level);

// Task body: forwards every level (skipping the ones it fell too far behind on) until a send
// fails or the broadcast closes.
void forward_levels(rt::BroadcastReceiver<float> levels, LevelChannel channel);

// Subscribes to the level broadcast from now on and starts forward_levels as a task; null.
CommandResult subscribe_levels(const audio::LevelSender& levels, LevelChannel channel);

}  // namespace sayo::state
