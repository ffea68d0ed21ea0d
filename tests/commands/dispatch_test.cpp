// The command frame through the headless host: argument refusals, sync and async runs, errors,
// unwritable results, and the system table's shape.
#include <latch>
#include <stdexcept>

#include "commands/registry.hpp"
#include "host/headless_app.hpp"

namespace sayo::test {
namespace {

using commands::Answer;
using commands::Args;
using commands::Runs;
using host::Json;

// Each read has two layers: the outer result tells whether the argument could be taken, the inner
// optional whether a value was there, hence `**duration`. Because text is read first, its refusal
// is the one answered when both are bad. A durationMs that is absent or null comes back as null
// and is not left out, so the reply shows how both arguments were read.
Answer echo(const Args& a) {
  auto text = a.required<std::string>("text");
  if (!text) return std::unexpected(text.error());
  auto duration = a.optional<std::uint32_t>("durationMs");
  if (!duration) return std::unexpected(duration.error());
  return Json{{"text", *text}, {"durationMs", *duration ? Json(**duration) : Json(nullptr)}};
}

// An absent list and a null one both come back as null, not as an empty array.
Answer words(const Args& a) {
  auto list = a.optional<std::vector<std::string>>("spokenForms");
  if (!list) return std::unexpected(list.error());
  return *list ? Json(**list) : Json(nullptr);
}

Answer fails(const Args&) { return std::unexpected(std::string("rebind failed: chord in use")); }
Answer nothing(const Args&) { return Json(nullptr); }
// The exception leaves the body itself. The rows `throws` and `throws_async` share this function,
// so its text must come back as the error from either thread.
Answer throws(const Args&) { throw std::runtime_error("kaput"); }
// The byte 0xff never occurs in UTF-8, so this value can be built but not written as JSON. The
// body succeeds and the failure comes later, when the answer is turned into text.
Answer unwritable(const Args&) { return Json(std::string("\xff")); }
// Tells which thread the body runs on, so one function placed in a sync and an async row shows
// what Runs decides.
Answer where(const Args&) { return Json(on_main_thread() ? "main" : "worker"); }

struct Data {
  int n = 41;
};
// The state is found by its type; the string "data" only names the field in the refusal. State
// does not come from the page, so the row of this command declares no arguments.
Answer with_data(const Args& a) {
  auto data = a.state<Data>("data");
  if (!data) return std::unexpected(data.error());
  return Json((*data)->n + 1);
}

Answer stream(const Args& a) {
  auto channel = a.channel("channel");
  if (!channel) return std::unexpected(channel.error());
  // One finite level and one that JSON has no number for. Both are sent before the body returns,
  // but the page may receive them apart from the answer.
  channel->send(0.25);
  channel->send(std::numeric_limits<double>::quiet_NaN());
  return Json(nullptr);
}

// A record whose keys are not in byte order.
Answer record(const Args&) { return json::OrderedJson{{"z", 1}, {"a", {{"y", true}, {"b", nullptr}}}}; }

// Set by the test before it calls meet, which uses it unchecked. The latch must outlive both
// calls.
std::latch* g_both_running = nullptr;
Answer meet(const Args&) {
  // Two overlapping calls only get past this when neither waits for the other.
  g_both_running->arrive_and_wait();
  return Json(true);
}

// Reads a key its row does not declare, or declares the other way.
Answer undeclared(const Args& a) {
  // Asks for an optional string whatever the row says. The row `undeclared` has no arguments, so
  // the key is unknown; `declared_otherwise` lists the key with the same type but as required, so
  // only that flag differs.
  auto value = a.optional<std::string>("secret");
  if (!value) return std::unexpected(value.error());
  return Json(nullptr);
}

using commands::ArgSpec;
using commands::ArgType;
// The third field tells whether the key is required. Left out, it means required, as the
// description of `text` in TableIsDescribedAsData shows.
constexpr ArgSpec kEchoArgs[] = {{"text", ArgType::string}, {"durationMs", ArgType::u32, false}};
constexpr ArgSpec kWordsArgs[] = {{"spokenForms", ArgType::strings, false}};
constexpr ArgSpec kChannelArgs[] = {{"channel", ArgType::channel}};
constexpr ArgSpec kSecretRequired[] = {{"secret", ArgType::string}};

// TableIsDescribedAsData takes the first three rows in this order, so new rows belong after them.
// A row without a fourth field declares no arguments.
constexpr commands::Command kTable[] = {
    {"echo", Runs::sync, echo, kEchoArgs},
    {"echo_async", Runs::async, echo, kEchoArgs},
    {"words", Runs::async, words, kWordsArgs},
    {"undeclared", Runs::sync, undeclared},
    {"declared_otherwise", Runs::async, undeclared, kSecretRequired},
    {"fails", Runs::sync, fails},
    {"nothing", Runs::sync, nothing},
    {"throws", Runs::sync, throws},
    {"throws_async", Runs::async, throws},
    {"unwritable", Runs::sync, unwritable},
    {"where_sync", Runs::sync, where},
    {"where_async", Runs::async, where},
    {"with_data", Runs::sync, with_data},
    {"stream", Runs::async, stream, kChannelArgs},
    {"meet", Runs::async, meet},
    {"record", Runs::sync, record},
    {"record_async", Runs::async, record},
};

// Starts the host with the plugins but with kTable as the command table, so the frame is tested on
// the small bodies above and not on the system's commands.
HeadlessApp dispatch_app() {
  auto b = all_plugins();
  b.invoke_handler([](host::App& app, host::Invocation& call) { return commands::dispatch(kTable, app, call); });
  return start_app(std::move(b));
}

TEST(Dispatch, ArgumentsAreReadOrRefusedWithTheFrameworksTexts) {
  auto h = dispatch_app();
  const std::string bad = "invalid args `durationMs` for command `echo`: ";
  struct Case {
    const char* cmd;
    Json args;
    Json expected;
  };
  // 4294967295 is 2^32 - 1, the largest u32, and must pass; the loop further down tries one more.
  // For the required `text`, an absent key and a null give different errors, while the optional
  // `durationMs` treats them alike. A key the row does not declare, such as `ignored`, is passed
  // over.
  const Case cases[] = {
      {"echo", {{"text", "hi"}}, ok({{"text", "hi"}, {"durationMs", nullptr}})},
      {"echo", {{"text", "hi"}, {"durationMs", nullptr}}, ok({{"text", "hi"}, {"durationMs", nullptr}})},
      {"echo", {{"text", "hi"}, {"durationMs", 4294967295u}}, ok({{"text", "hi"}, {"durationMs", 4294967295u}})},
      {"echo", {{"text", "hi"}, {"ignored", true}, {"durationMs", 0}}, ok({{"text", "hi"}, {"durationMs", 0}})},
      {"echo_async", {{"text", "later"}}, ok({{"text", "later"}, {"durationMs", nullptr}})},
      {"echo", Json::object(), err("command echo missing required key text")},
      {"echo", {{"text", nullptr}}, err("invalid args `text` for command `echo`: invalid type: null, expected a string")},
      {"echo", {{"text", 5}}, err("invalid args `text` for command `echo`: invalid type: integer `5`, expected a string")},
      {"echo", "raw bytes", err("command echo expected a value for key text but the payload is not a JSON object")},
      {"words", {{"spokenForms", nullptr}}, ok(nullptr)},
      {"words", Json::object(), ok(nullptr)},
      {"words", {{"spokenForms", {"a", "b"}}}, ok({"a", "b"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + " " + c.args.dump());
    EXPECT_EQ(answer_of(h.probe->invoke("main", c.cmd, c.args)), c.expected);
  }
  // The first argument that cannot be taken decides, and the reader's text is kept.
  for (Json duration : {Json(-1), Json(1.5), Json(4294967296), Json("5")}) {
    SCOPED_TRACE(duration.dump());
    auto envelope = answer_of(h.probe->invoke("main", "echo", {{"text", "hi"}, {"durationMs", duration}}));
    // Stops here on an unexpected success, since the next check reads the error as a string and
    // would throw without one.
    ASSERT_EQ(envelope["ok"], false);
    // Only the common beginning is compared, as the four values are wrong in different ways:
    // negative, fractional, one past the u32 range, and a string.
    EXPECT_TRUE(envelope["error"].get<std::string>().starts_with(bad)) << envelope;
  }
  // A single string is not taken as a list of one.
  auto string_for_list = answer_of(h.probe->invoke("main", "words", {{"spokenForms", "a"}}));
  EXPECT_EQ(string_for_list["ok"], false);
}

TEST(Dispatch, EveryWayACommandEndsIsAnsweredOnce) {
  auto h = dispatch_app();
  struct Case {
    const char* cmd;
    Json expected;
  };
  // Names must match exactly, so a capital letter or a trailing blank makes a command unknown. The
  // error repeats the name as it was sent, which is why `echo  not found` has two blanks.
  const Case cases[] = {
      {"fails", err("rebind failed: chord in use")},
      {"nothing", ok(nullptr)},
      {"throws", err("kaput")},
      {"throws_async", err("kaput")},
      {"where_sync", ok("main")},
      {"where_async", ok("worker")},
      {"Echo", err("command Echo not found")},
      {"echo ", err("command echo  not found")},
      {"unsubscribe_levels", err("command unsubscribe_levels not found")},
      {"with_data", err("state not managed for field `data` on command `with_data`")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    EXPECT_EQ(answer_of(h.probe->invoke("main", c.cmd)), c.expected);
  }
  // The same running host refused with_data a moment ago, so state is looked up at each call and
  // not fixed at start-up. The answer is 41 + 1 = 42.
  h->manage(std::make_shared<Data>());
  EXPECT_EQ(answer_of(h.probe->invoke("main", "with_data")), ok(42));

  // The body has already returned a value here, yet the page must still get an envelope with an
  // error and not be left waiting.
  auto envelope = answer_of(h.probe->invoke("main", "unwritable"));
  EXPECT_EQ(envelope["ok"], false);
  EXPECT_NE(envelope["error"].get<std::string>().find("UTF-8"), std::string::npos) << envelope;
}

// The declaration is checked before the payload: the first call sends a proper string and is still
// refused, and the second sends nothing but is not told of a missing key.
TEST(Dispatch, ReadingAnArgumentTheRowDoesNotDeclareIsABug) {
  auto h = dispatch_app();
  EXPECT_EQ(answer_of(h.probe->invoke("main", "undeclared", {{"secret", "x"}})),
            err("command undeclared reads undeclared argument secret"));
  EXPECT_EQ(answer_of(h.probe->invoke("main", "declared_otherwise")),
            err("command declared_otherwise reads argument secret as optional but declares it otherwise"));
}

// Needs no host, since the description is made from the rows alone. The text is compared whole, so
// the order of the keys counts too.
TEST(Dispatch, TableIsDescribedAsData) {
  EXPECT_EQ(json::dump_compact(commands::describe_commands(std::span(kTable).first(3))),
            R"([{"name":"echo","runs":"sync","args":[{"key":"text","type":"string","required":true},)"
            R"({"key":"durationMs","type":"u32","required":false}]},)"
            R"({"name":"echo_async","runs":"async","args":[{"key":"text","type":"string","required":true},)"
            R"({"key":"durationMs","type":"u32","required":false}]},)"
            R"({"name":"words","runs":"async","args":[{"key":"spokenForms","type":"string[]","required":false}]}])");
}

TEST(Dispatch, RecordsAnswerWithTheirKeysInOrder) {
  auto h = dispatch_app();
  for (const char* cmd : {"record", "record_async"}) {
    SCOPED_TRACE(cmd);
    // Compares the raw text, because a comparison of parsed values would not notice the order of
    // the keys. Here `z` must stay before `a`, and `y` before `b`.
    EXPECT_EQ(h.probe->invoke("main", cmd).wait_text(), R"({"ok":true,"value":{"z":1,"a":{"y":true,"b":null}}})");
  }
  // Plain values still go out with their keys in byte order.
  EXPECT_EQ(h.probe->invoke("main", "echo", {{"text", "hi"}}).wait_text(),
            R"({"ok":true,"value":{"durationMs":null,"text":"hi"}})");
}

TEST(Dispatch, AsyncCallsOverlapFreely) {
  auto h = dispatch_app();
  // Each call to meet holds its thread until the other has arrived as well. If async calls ran one
  // after another, the first would wait forever and this test would hang, not fail.
  std::latch both(2);
  g_both_running = &both;
  auto first = h.probe->invoke("main", "meet");
  auto second = h.probe->invoke("main", "meet");
  // Waiting for both answers also keeps the local latch alive until neither body needs it.
  EXPECT_EQ(answer_of(first), ok(true));
  EXPECT_EQ(answer_of(second), ok(true));
}

TEST(Dispatch, ChannelArgumentStreamsToTheCallingPage) {
  auto h = dispatch_app();
  // The page must know channel 12 before the call; the argument then names it by the prefix
  // `__CHANNEL__:` and the id.
  h.probe->page_knows_channel("main", 12, true);
  EXPECT_EQ(answer_of(h.probe->invoke("main", "stream", {{"channel", "__CHANNEL__:12"}})), ok(nullptr));
  // The answer does not promise that the values have arrived, so the loop is pumped until both are
  // there. The assertion guards the two index reads below.
  ASSERT_TRUE(host::headless::pump_until([&] { return h.probe->window("main")->channel_values.size() == 2; }));
  auto values = h.probe->window("main")->channel_values;
  EXPECT_EQ(values[0].second, 0.25);
  EXPECT_EQ(values[1].second, nullptr);  // a level that is not a finite number
  // The bare id is refused although channel 12 exists: the prefix is required.
  EXPECT_EQ(answer_of(h.probe->invoke("main", "stream", {{"channel", "12"}}))["ok"], false);
}

// The system's commands: name and whether it runs on the main thread. A row may only join the
// table as listed here.
const std::map<std::string_view, Runs> kSystemCommands = {
    {"login", Runs::async},           {"verify_two_factor", Runs::async},   {"register", Runs::async},
    {"oauth_start", Runs::async},     {"oauth_exchange", Runs::async},      {"logout", Runs::async},
    {"get_account", Runs::async},     {"refresh_account", Runs::async},     {"get_settings", Runs::sync},
    {"update_settings", Runs::async}, {"list_input_devices", Runs::async},   {"start_recording", Runs::sync},
    {"stop_recording", Runs::sync},   {"cancel_recording", Runs::sync},     {"pause_recording", Runs::sync},
    {"resume_recording", Runs::sync}, {"sweep_tmp", Runs::sync},            {"open_logs_folder", Runs::async},
    {"check_for_update", Runs::async}, {"validate_hotkey", Runs::sync},     {"get_latest_transcript", Runs::sync},
    {"get_latest_toast", Runs::sync}, {"show_toast", Runs::async},          {"subscribe_levels", Runs::async},
    {"show_waveform_popover", Runs::async}, {"hide_waveform_popover", Runs::async}, {"get_terms", Runs::sync},
    {"refresh_terms", Runs::async},   {"update_user_term", Runs::async},    {"delete_user_term", Runs::async},
    {"get_project_terms", Runs::sync}, {"rescan_project", Runs::async},     {"set_project_dir", Runs::async},
    {"add_user_term", Runs::async},   {"peek_pending_oauth_code", Runs::sync},
    // The toast's own height, and the recordings kept after a failed upload.
    {"fit_toast_window", Runs::sync}, {"get_kept_recordings", Runs::async}, {"retry_kept_recordings", Runs::async},
    {"discard_kept_recordings", Runs::async},
    // The transcripts sent again, until copied: the clipboard is the main thread's.
    {"get_sent_again", Runs::sync}, {"copy_sent_again", Runs::sync}, {"dismiss_sent_again", Runs::sync},
    // How this desktop session is served.
    {"get_desktop_session", Runs::async}, {"request_typing_permission", Runs::async},
};

TEST(Registry, SystemTableHoldsEveryCommandWithItsThread) {
  // The map silently drops a repeated key, so the written count catches a command listed twice
  // above. A new command needs a row there and a new number here. With equal sizes, no duplicates
  // and every name known, the table and the list hold the same names.
  ASSERT_EQ(kSystemCommands.size(), 44u);
  EXPECT_EQ(commands::command_table().size(), kSystemCommands.size());
  std::set<std::string_view> seen;
  for (const auto& command : commands::command_table()) {
    SCOPED_TRACE(command.name);
    auto known = kSystemCommands.find(command.name);
    ASSERT_NE(known, kSystemCommands.end());
    EXPECT_EQ(command.runs, known->second);
    EXPECT_NE(command.body, nullptr);
    EXPECT_TRUE(seen.insert(command.name).second) << "listed twice";
    // Compares addresses: the lookup must return this very row, not a copy.
    EXPECT_EQ(commands::find_command(commands::command_table(), command.name), &command);
  }
}

// Every body reads its arguments as its row declares them: called with a value of the declared
// type for each declared key and no shared state, each reads all its arguments and then stops
// at the missing state (or at its own check of a value), never at a declaration.
TEST(Registry, EveryBodyReadsItsArgumentsAsDeclared) {
  auto b = all_plugins();
  b.invoke_handler(commands::dispatch_command);
  auto h = start_app(std::move(b));
  h.probe->page_knows_channel("main", 1, true);
  for (const auto& command : commands::command_table()) {
    if (command.args.empty()) continue;
    SCOPED_TRACE(command.name);
    Json payload = Json::object();
    for (const auto& spec : command.args) {
      // A new ArgType needs a case here. Without one its key stays out of the payload, and a
      // required argument would be reported as missing.
      switch (spec.type) {
        case ArgType::string: payload[spec.key] = "info"; break;
        case ArgType::boolean: payload[spec.key] = true; break;
        case ArgType::u32: payload[spec.key] = 1; break;
        case ArgType::strings: payload[spec.key] = Json::array({"a"}); break;
        case ArgType::object: payload[spec.key] = Json::object(); break;
        case ArgType::channel: payload[spec.key] = "__CHANNEL__:1"; break;
      }
    }
    auto envelope = answer_of(h.probe->invoke("main", std::string(command.name), payload));
    // A body that succeeds has had its reads accepted, and its envelope has no error to search.
    if (envelope["ok"] == true) continue;
    const std::string error = envelope["error"];
    // These are fragments of the frame's own messages; "declare" matches both "undeclared
    // argument" and "declares it otherwise". If those messages are reworded, change the fragments
    // too, or the checks pass without testing anything.
    EXPECT_EQ(error.find("declare"), std::string::npos) << error;
    EXPECT_EQ(error.find("invalid args"), std::string::npos) << error;
    EXPECT_EQ(error.find("missing required key"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace sayo::test
