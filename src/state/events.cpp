/*
 * Gives the engine's states, events and outputs their text forms, for the web pages and for the
 * log. Enum names come from constant tables, while events and outputs are variants dispatched by
 * the type they hold. An output passes through to_json, which repairs bad text and fixes the key
 * order, before it becomes compact text. Nothing here keeps state between calls.
 */
#include "state/events.hpp"

#include <array>

namespace sayo::state {
namespace {

// Each table follows the declaration order of its enum, since the lookups index by the
// enumerator's value without a bounds check. AppState::paused is 6, so both state tables hold its
// name at index 6. A new or moved enumerator needs the same change here.
constexpr std::array<std::string_view, 8> kStateJson = {"idle",      "armed",     "recording", "encoding",
                                                        "uploading", "injecting", "paused",    "error"};
constexpr std::array<std::string_view, 8> kStateLog = {"Idle",      "Armed",     "Recording", "Encoding",
                                                       "Uploading", "Injecting", "Paused",    "Error"};
constexpr std::array<std::string_view, 8> kErrorKindJson = {"auth",   "quota",  "network", "permission",
                                                            "server", "client", "audio",   "injector"};
constexpr std::array<std::string_view, 3> kInjectorJson = {"direct", "clipboard_paste", "none"};

// Texts in outputs are expected to be UTF-8 already; anything else is repaired rather than
// making the writer throw on the way to the pages.
std::string utf8(const std::string& text) { return json::valid_utf8(text) ? text : json::lossy_utf8(text); }

// Merges several lambdas into one callable whose overloads std::visit picks by the held type. A
// variant alternative that no lambda accepts fails to compile, so a new event or output cannot be
// forgotten.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

std::string_view json_name(AppState state) { return kStateJson[static_cast<std::size_t>(state)]; }
std::string_view log_name(AppState state) { return kStateLog[static_cast<std::size_t>(state)]; }
std::string serialize(AppState state) { return json::dump_compact(json::Json(std::string(json_name(state)))); }

std::string_view log_name(HotkeyEdge edge) { return edge == HotkeyEdge::pressed ? "Pressed" : "Released"; }
std::string_view json_name(ErrorKind kind) { return kErrorKindJson[static_cast<std::size_t>(kind)]; }
std::string_view json_name(InjectorKind kind) { return kInjectorJson[static_cast<std::size_t>(kind)]; }

// Payloads are left out except the hotkey edge and the pipeline state; the token in particular
// must never reach this text.
std::string log_form(const StateEvent& event) {
  return std::visit(
      Overloaded{
          [](const event::Hotkey& e) { return "Hotkey(" + std::string(log_name(e.edge)) + ")"; },
          [](const event::ToggleRecording&) { return std::string("ToggleRecording"); },
          [](const event::Cancel&) { return std::string("Cancel"); },
          [](const event::Pause&) { return std::string("Pause"); },
          [](const event::Resume&) { return std::string("Resume"); },
          [](const event::TokenUpdated&) { return std::string("TokenUpdated"); },
          [](const event::PipelineProgress& e) {
            return "PipelineProgress(" + std::string(log_name(e.state)) + ")";
          },
          [](const event::CaptureFailed&) { return std::string("CaptureFailed"); },
          [](const event::Quit&) { return std::string("Quit"); },
          [](const event::Shutdown&) { return std::string("Shutdown"); },
      },
      event);
}

std::uint64_t count_chars(std::string_view utf8_text) {
  std::uint64_t count = 0;
  for (unsigned char c : utf8_text) {
    // For example, é is the bytes C3 A9: C3 masks to C0 and counts, A9 masks to 80 and does not,
    // giving 1.
    if ((c & 0xC0) != 0x80) ++count;  // every byte but continuation bytes starts a scalar value
  }
  return count;
}

json::OrderedJson to_json(const StateOutput& out) {
  // Keys keep the order in which they are inserted, so moving an assignment below changes the wire
  // form.
  json::OrderedJson object = json::OrderedJson::object();
  std::visit(Overloaded{
                 [&](const output::Transition& t) {
                   object["event"] = "transition";
                   object["state"] = std::string(json_name(t.state));
                 },
                 [&](const output::TranscriptionDone& d) {
                   object["event"] = "transcription_done";
                   object["text"] = utf8(d.text);
                   // Copied from the output, not recounted, so a repair of the text above leaves
                   // it unchanged.
                   object["chars"] = d.chars;
                   object["seconds"] = d.seconds;
                   object["tier"] = utf8(d.tier);
                   object["remaining_free_seconds"] = d.remaining_free_seconds;
                   object["balance_cents"] = d.balance_cents;
                   object["session_id"] = utf8(d.session_id);
                   object["injector"] = std::string(json_name(d.injector));
                 },
                 [&](const output::Error& e) {
                   object["event"] = "error";
                   object["kind"] = std::string(json_name(e.kind));
                   if (e.reason) object["reason"] = utf8(*e.reason);
                   object["message"] = utf8(e.message);
                   object["actionable_url"] = e.actionable_url ? json::OrderedJson(utf8(*e.actionable_url)) : nullptr;
                   if (e.kept_session_id) object["kept_session_id"] = utf8(*e.kept_session_id);
                 },
             },
             out);
  return object;
}

std::string serialize(const StateOutput& output) { return json::dump_compact(to_json(output)); }

}  // namespace sayo::state
