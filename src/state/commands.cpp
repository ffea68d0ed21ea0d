/*
 * Turns page requests into engine work and answers with JSON or an error text. The recording
 * commands queue an event and return without waiting for its effect, so success says nothing about
 * the resulting state. The lookups answer from what the caller passes in, and the sweep works on
 * the folder directly. Level streaming is the one lasting piece: a spawned task owns a receiver
 * and the page's channel and pumps values across until either side ends.
 */
#include "state/commands.hpp"

#include <charconv>
#include <cmath>
#include <mutex>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "hotkey/chord.hpp"
#include "runtime/task.hpp"

namespace sayo::state {
namespace {

CommandResult send(const rt::Sender<StateEvent>& events, StateEvent event) {
  if (!events.send(std::move(event))) return std::unexpected(std::string("channel closed"));
  return json::OrderedJson(nullptr);
}

}  // namespace

CommandResult start_recording(const rt::Sender<StateEvent>& events) { return send(events, event::ToggleRecording{}); }
CommandResult stop_recording(const rt::Sender<StateEvent>& events) { return send(events, event::ToggleRecording{}); }
CommandResult cancel_recording(const rt::Sender<StateEvent>& events) { return send(events, event::Cancel{}); }
CommandResult pause_recording(const rt::Sender<StateEvent>& events) { return send(events, event::Pause{}); }
CommandResult resume_recording(const rt::Sender<StateEvent>& events) { return send(events, event::Resume{}); }

CommandResult list_input_devices(const std::vector<audio::InputDeviceInfo>& devices) {
  json::OrderedJson list = json::OrderedJson::array();
  for (const auto& device : devices) list.push_back(audio::to_json(device));
  return list;
}

CommandResult validate_hotkey(std::string_view chord) {
  if (auto ok = hotkey::validate_chord(chord); !ok) return std::unexpected(std::move(ok.error()));
  return json::OrderedJson(nullptr);
}

CommandResult sweep_tmp_command(const std::filesystem::path& tmp_dir) {
  auto bytes = sweep_tmp(tmp_dir);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return json::OrderedJson(*bytes);
}

CommandResult get_latest_transcript(std::shared_mutex& lock, const std::optional<std::string>& latest) {
  std::optional<std::string> copy;
  {
    // The shared lock covers the copy alone, so the JSON is built without holding up a writer.
    std::shared_lock guard(lock);
    copy = latest;
  }
  if (!copy) return json::OrderedJson(nullptr);
  return json::OrderedJson(std::move(*copy));
}

std::expected<std::uint64_t, std::string> sweep_tmp(const std::filesystem::path& dir) {
  std::error_code ec;
  const auto folder = std::filesystem::status(dir, ec);
  // A missing folder counts as already empty: 0 bytes, not an error.
  if (ec || folder.type() == std::filesystem::file_type::not_found) return 0;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(ec.message());
  std::uint64_t total = 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::filesystem::path path = it->path();
    struct stat st {};
    // Measured before the unlink, while the name still exists. lstat describes a symbolic link
    // itself, so a link to a large file adds nothing to the total.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) total += static_cast<std::uint64_t>(st.st_size);
    // unlink never removes a folder, and removes a symbolic link itself, not its target.
    (void)::unlink(path.c_str());
  }
  return total;
}

std::string level_json(float level) {
  if (!std::isfinite(level)) return "null";
  char buffer[32];
  // Without a precision, to_chars gives the shortest text that reads back equal: 0.1f becomes 0.1,
  // not 0.10000000149. It writes no terminator, so the string is cut at end.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, level);
  if (ec != std::errc()) return "null";
  return std::string(buffer, end);
}

void forward_levels(rt::BroadcastReceiver<float> levels, LevelChannel channel) {
  for (;;) {
    auto level = levels.recv();
    if (level) {
      if (!channel(level_json(*level))) return;
      continue;
    }
    if (level.error().kind == rt::BroadcastError::lagged) continue;  // resume at the oldest kept level
    if (level.error().kind == rt::BroadcastError::closed) return;
  }
}

CommandResult subscribe_levels(const audio::LevelSender& levels, LevelChannel channel) {
  // The capture list subscribes before the task first runs, so a late start of the task does not
  // move the point from which levels are received.
  rt::spawn([rx = levels.subscribe(), channel = std::move(channel)]() mutable {
    forward_levels(std::move(rx), std::move(channel));
  });
  return json::OrderedJson(nullptr);
}

}  // namespace sayo::state
