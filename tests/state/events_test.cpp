/*
 * Pins the texts that outputs, states, error kinds, injectors and events turn into: the JSON form
 * and the form used in logs. Most tests walk a table of values beside the exact text expected, so
 * a renamed value or a moved key shows up as a plain string mismatch. serialize takes either a
 * whole output or a bare state, and error_output is the short way to an error with neither a
 * reason nor a URL. The character count is tested on its own because a finished transcription
 * reports it next to its text.
 */
#include "state/events.hpp"

#include <gtest/gtest.h>

namespace sayo::state {
namespace {

TEST(StateOutputJson, CompactWithKeysInTheirFixedOrder) {
  struct Case {
    StateOutput output;
    std::string json;
  };
  // The two optional fields of an error behave differently: without a reason the key is left out,
  // while a missing actionable_url is written as null. The expected texts are raw strings, so the
  // backslashes in the "say" case are the JSON escapes themselves. Negative balances and remaining
  // seconds are written with their sign.
  const Case cases[] = {
      {output::Transition{AppState::uploading}, R"({"event":"transition","state":"uploading"})"},
      {error_output(ErrorKind::audio, "no default input device available"),
       R"({"event":"error","kind":"audio","message":"no default input device available","actionable_url":null})"},
      {output::Error{ErrorKind::quota, "no_team", "Out of minutes", "https://sayo.app"},
       R"({"event":"error","kind":"quota","reason":"no_team","message":"Out of minutes","actionable_url":"https://sayo.app"})"},
      {output::Error{ErrorKind::quota, std::nullopt, "Out", "https://sayo.app/billing"},
       R"({"event":"error","kind":"quota","message":"Out","actionable_url":"https://sayo.app/billing"})"},
      {output::Error{ErrorKind::server, "r", "say \"hi\"\n", std::nullopt},
       R"({"event":"error","kind":"server","reason":"r","message":"say \"hi\"\n","actionable_url":null})"},
      {output::TranscriptionDone{"héllo", count_chars("héllo"), 7, "free", -3, -250, "0b8c-id", InjectorKind::direct},
       R"({"event":"transcription_done","text":"héllo","chars":5,"seconds":7,"tier":"free",)"
       R"("remaining_free_seconds":-3,"balance_cents":-250,"session_id":"0b8c-id","injector":"direct"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(serialize(c.output), c.json);
}

TEST(StateOutputJson, EveryKindStateAndInjectorHasItsName) {
  const std::pair<ErrorKind, const char*> kinds[] = {
      {ErrorKind::auth, "auth"},     {ErrorKind::quota, "quota"},   {ErrorKind::network, "network"},
      {ErrorKind::permission, "permission"}, {ErrorKind::server, "server"}, {ErrorKind::client, "client"},
      {ErrorKind::audio, "audio"},   {ErrorKind::injector, "injector"}};
  for (auto [k, name] : kinds) EXPECT_EQ(json_name(k), name);
  const std::tuple<AppState, const char*, const char*> states[] = {
      {AppState::idle, "idle", "Idle"},           {AppState::armed, "armed", "Armed"},
      {AppState::recording, "recording", "Recording"}, {AppState::encoding, "encoding", "Encoding"},
      {AppState::uploading, "uploading", "Uploading"}, {AppState::injecting, "injecting", "Injecting"},
      {AppState::paused, "paused", "Paused"},     {AppState::error, "error", "Error"}};
  // Each state has two spellings, lower case for JSON and capitalised for logs, and they must not
  // be swapped.
  for (auto [s, json, log] : states) {
    EXPECT_EQ(json_name(s), json);
    EXPECT_EQ(log_name(s), log);
    // A bare state becomes a complete JSON string, with its quotes.
    EXPECT_EQ(serialize(s), "\"" + std::string(json) + "\"");
  }
  EXPECT_EQ(json_name(InjectorKind::clipboard_paste), "clipboard_paste");
  EXPECT_EQ(json_name(InjectorKind::none), "none");
}

TEST(StateOutputJson, InvalidUtf8IsRepairedNotThrown) {
  // Byte C3 opens a two-byte UTF-8 sequence whose second byte is missing. It must come out as the
  // replacement character U+FFFD, bytes EF BF BD, with the rest of the message intact.
  const std::string text = "caf\xc3";
  EXPECT_NO_THROW({
    const std::string json = serialize(error_output(ErrorKind::client, text));
    EXPECT_NE(json.find("caf\xef\xbf\xbd"), std::string::npos);
  });
}

TEST(CountChars, CountsScalarValuesNotBytes) {
  EXPECT_EQ(count_chars(""), 0u);
  EXPECT_EQ(count_chars("hello"), 5u);
  // Six bytes but five characters, because "é" takes two bytes.
  EXPECT_EQ(count_chars("héllo"), 5u);
  EXPECT_EQ(count_chars("日本語"), 3u);
  // The emoji is one scalar value although it takes four bytes in UTF-8 and two units in UTF-16,
  // so a count by either unit would fail here.
  EXPECT_EQ(count_chars("a😀b"), 3u);
}

TEST(StateEventLogForm, VariantWithPayloadInParentheses) {
  // The log form must not reveal the token: TokenUpdated reads the same with and without one.
  // PipelineProgress shows its state but drops the pipeline id, here 3.
  const std::pair<StateEvent, const char*> cases[] = {
      {event::Hotkey{HotkeyEdge::pressed}, "Hotkey(Pressed)"},
      {event::Hotkey{HotkeyEdge::released}, "Hotkey(Released)"},
      {event::ToggleRecording{}, "ToggleRecording"},
      {event::Cancel{}, "Cancel"},
      {event::Pause{}, "Pause"},
      {event::Resume{}, "Resume"},
      {event::TokenUpdated{"secret-token"}, "TokenUpdated"},
      {event::TokenUpdated{std::nullopt}, "TokenUpdated"},
      {event::PipelineProgress{AppState::uploading, 3}, "PipelineProgress(Uploading)"},
      {event::Shutdown{}, "Shutdown"},
  };
  for (const auto& [e, text] : cases) EXPECT_EQ(log_form(e), text);
}

}  // namespace
}  // namespace sayo::state
