#include "commands/output_bridge.hpp"

#include <variant>

#include "commands/app_data.hpp"
#include "commands/popover.hpp"
#include "commands/windows.hpp"
#include "log/log.hpp"

namespace sayo::commands {
namespace {

constexpr std::string_view kTarget = "sayo_desktop_lib::commands";

using state::AppState;

void update_tray(host::App& app, AppState state) {
  auto icon = tray::by_id(app, tray::kTrayId);
  if (!icon) return;
  // Decoded at every change; a bad image only skips the icon, the tooltip still follows.
  const tray::Mark mark = tray_mark(state);
  if (auto image = tray::decode_png(tray::mark_png(mark))) icon->set_icon(std::move(*image), tray::symbolic_name(mark));
  icon->set_tooltip(tray_tooltip(state));
}

// Main thread.
void on_transition(host::App& app, AppState state) {
  (void)app.emit(kStateChanged, json::Json(std::string(state::json_name(state))));
  update_tray(app, state);
  switch (state) {
    case AppState::armed:
    case AppState::recording:
    case AppState::encoding:
    case AppState::uploading:
    case AppState::injecting:
      (void)show_popover_window(app);
      break;
    case AppState::idle:
    case AppState::paused:
    case AppState::error:
      (void)hide_popover_window(app);
      break;
  }
  if (state == AppState::armed || state == AppState::recording) (void)hide_window(app, kReviewLabel);
}

// Main thread.
void on_transcription(host::App& app, const std::string& text, const json::OrderedJson& output) {
  // Not waited for: a Wayland session's clipboard answers from its own thread, and a stalled
  // compositor must not hold up the main loop. Later clipboard writes keep their order behind it.
  app.write_clipboard(text, [](host::Result copied) {
    if (!copied) log::warn(kTarget, "clipboard write failed", {{"err", copied.error()}});
  });
  if (auto opened = open_review_window(app, text); !opened)
    log::warn(kTarget, "review window open failed", {{"err", opened.error()}});
  (void)app.emit(kTranscriptionDone, output);
}

}  // namespace

tray::Mark tray_mark(AppState state) {
  switch (state) {
    case AppState::idle:
    case AppState::paused:
      return tray::Mark::plain;
    case AppState::armed:
    case AppState::recording:
      return tray::Mark::recording;
    case AppState::encoding:
    case AppState::uploading:
    case AppState::injecting:
      return tray::Mark::busy;
    case AppState::error:
      return tray::Mark::error;
  }
  return tray::Mark::plain;
}

std::string tray_tooltip(AppState state) {
  std::string_view word = "idle";
  switch (state) {
    case AppState::idle: word = "idle"; break;
    case AppState::armed:
    case AppState::recording: word = "recording"; break;
    case AppState::encoding: word = "encoding"; break;
    case AppState::uploading: word = "transcribing"; break;
    case AppState::injecting: word = "typing"; break;
    case AppState::paused: word = "paused"; break;
    case AppState::error: word = "error"; break;
  }
  return "Sayo \u2014 " + std::string(word);
}

void handle_state_output(host::App& app, const state::StateOutput& output) {
  json::OrderedJson payload = state::to_json(output);
  // Stored before the review window opens: a review page that loads after "review-text" went
  // out reads the text with get_latest_transcript.
  const auto* done = std::get_if<state::output::TranscriptionDone>(&output);
  if (done) {
    if (auto data = app.state<AppData>()) data->latest_transcript->set(done->text);
  }
  // The whole output is handled on the main thread, where the windows, the tray and the
  // clipboard live, without the bridge waiting for it: nothing here needs an answer, and the
  // main loop takes posted work in order, so outputs keep theirs.
  host::run_on_main([&app, output, payload = std::move(payload)] {
    (void)app.emit(kStateOutput, payload);
    if (const auto* transition = std::get_if<state::output::Transition>(&output)) {
      on_transition(app, transition->state);
    } else if (const auto* finished = std::get_if<state::output::TranscriptionDone>(&output)) {
      on_transcription(app, finished->text, payload);
    } else {
      (void)app.emit(kErrorEvent, payload);
    }
  });
}

void forward_state_outputs(host::App& app, rt::Receiver<state::StateOutput> outputs) {
  while (auto output = outputs.recv()) handle_state_output(app, *output);
}

host::Result open_review_window(host::App& app, const std::string& text) {
  return show_secondary_window(app, review_window(), [&app, &text] { (void)app.emit(kReviewText, json::Json(text)); });
}

}  // namespace sayo::commands
