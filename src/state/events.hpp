// The dictation engine's shared terms: its states, the events that drive the state machine, the
// outputs it reports, and their JSON and log forms. Value types; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/strict.hpp"

namespace sayo::state {

inline constexpr std::string_view kLogTarget = "sayo_desktop_lib::state";

enum class AppState : std::uint8_t { idle, armed, recording, encoding, uploading, injecting, paused, error };

std::string_view json_name(AppState state);  // "idle"
std::string_view log_name(AppState state);   // "Idle"
// The JSON string of the state, as "state-changed" carries it: "\"idle\"".
std::string serialize(AppState state);

enum class HotkeyEdge : std::uint8_t { pressed, released };
std::string_view log_name(HotkeyEdge edge);  // "Pressed"

// When an edge happened, on the steady clock: the shortcut handler stamps each edge as the
// facility reports it, so how long the chord was held does not depend on how long the edge
// waited in the channels while the machine was busy.
using EdgeTime = std::chrono::steady_clock::time_point;

// The item of the hotkey channel.
struct HotkeyEvent {
  HotkeyEdge edge;
  EdgeTime at{};
};

enum class ErrorKind : std::uint8_t { auth, quota, network, permission, server, client, audio, injector };
std::string_view json_name(ErrorKind kind);

enum class InjectorKind : std::uint8_t { direct, clipboard_paste, none };
std::string_view json_name(InjectorKind kind);

// --- StateEvent: the state machine's only input ---
namespace event {
struct Hotkey {
  HotkeyEdge edge;
  EdgeTime at{};
};
struct ToggleRecording {};
struct Cancel {};
struct Pause {};
struct Resume {};
// Carries the bearer token in the clear: never logged.
struct TokenUpdated {
  std::optional<std::string> token;
};
// Sent by a transcription pipeline; `pipeline` is the id it was started with, so the machine
// can tell the current pipeline from one it already cancelled or replaced.
struct PipelineProgress {
  AppState state;
  std::uint64_t pipeline = 0;
};
// Sent by a capture that had to stop on its own (its microphone went away, or no memory was
// left to hold its audio); `recording` is the id the machine gave that recording, so a late
// notice cannot end a newer one.
struct CaptureFailed {
  std::uint64_t recording = 0;
};
// The application is quitting: a recording under way is finished and kept, not sent, and a
// dictation being encoded or sent is kept too (state/kept.hpp). `done` runs once the machine
// has handed all of it over to its pipelines.
struct Quit {
  std::function<void()> done;
};
struct Shutdown {};
}  // namespace event

using StateEvent = std::variant<event::Hotkey, event::ToggleRecording, event::Cancel, event::Pause, event::Resume,
                                event::TokenUpdated, event::PipelineProgress, event::CaptureFailed, event::Quit,
                                event::Shutdown>;

// "Hotkey(Pressed)", "PipelineProgress(Uploading)", "Cancel", "TokenUpdated" (never the token).
std::string log_form(const StateEvent& event);

// --- StateOutput: everything the engine reports ---
namespace output {
struct Transition {
  AppState state;
};
struct TranscriptionDone {
  std::string text;
  std::uint64_t chars = 0;  // Unicode scalar values of text
  std::uint32_t seconds = 0;
  std::string tier;
  std::int32_t remaining_free_seconds = 0;
  std::int64_t balance_cents = 0;
  std::string session_id;
  InjectorKind injector = InjectorKind::direct;
};
struct Error {
  ErrorKind kind;
  std::optional<std::string> reason;
  std::string message;
  std::optional<std::string> actionable_url;
  // The session id of the recording this failure kept for another try (state/kept.hpp).
  std::optional<std::string> kept_session_id{};
};
}  // namespace output

using StateOutput = std::variant<output::Transition, output::TranscriptionDone, output::Error>;

// An error output without reason or URL.
inline StateOutput error_output(ErrorKind kind, std::string message) {
  return output::Error{kind, std::nullopt, std::move(message), std::nullopt};
}

// The number of Unicode scalar values in UTF-8 text (not bytes).
std::uint64_t count_chars(std::string_view utf8);

// The wire form to the web pages: keys in their fixed order, "reason" left out when absent,
// "actionable_url" always present (null when absent), "kept_session_id" last and only when a
// recording was kept.
json::OrderedJson to_json(const StateOutput& output);
// Compact text of to_json.
std::string serialize(const StateOutput& output);

}  // namespace sayo::state
