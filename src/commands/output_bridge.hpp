// The output bridge: the only consumer of the engine's StateOutput channel. One task for the
// life of the application takes the outputs in channel order and turns each into the shell's
// effects: events for the pages, the tray's image and tooltip, the waveform popover, the
// clipboard copy and the latest transcript of a finished transcription, and the review window.
// No failure stops it; only "clipboard write failed" and "review window open failed" are
// logged. Runs on the async runtime; each output's events, window, tray and clipboard work is
// posted to the main thread as one piece, in order, and the bridge never waits for it.
#pragma once

#include <string>
#include <string_view>

#include "host/host.hpp"
#include "runtime/channel.hpp"
#include "state/events.hpp"
#include "tray/tray.hpp"

namespace sayo::commands {

inline constexpr std::string_view kStateOutput = "state-output";
inline constexpr std::string_view kStateChanged = "state-changed";
inline constexpr std::string_view kReviewText = "review-text";
inline constexpr std::string_view kTranscriptionDone = "transcription-done";
inline constexpr std::string_view kErrorEvent = "error";

// The tray's image and tooltip for each engine state.
tray::Mark tray_mark(state::AppState state);
std::string tray_tooltip(state::AppState state);  // "Sayo — idle", ...

// Handles one output: stores a finished transcript as the latest one, then posts the rest to
// the main thread (on the main thread it is done at once). Any thread.
void handle_state_output(host::App& app, const state::StateOutput& output);

// The task body: until the channel is closed and drained.
void forward_state_outputs(host::App& app, rt::Receiver<state::StateOutput> outputs);

// Creates the review window (hidden, centred on the primary monitor) or reuses it unchanged,
// emits "review-text" with the text, then shows it.
host::Result open_review_window(host::App& app, const std::string& text);

}  // namespace sayo::commands
