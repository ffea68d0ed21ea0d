// Hold to record: a press starts a recording, and its own release ends it when the chord was
// held for at least a second, timed by the edges' stamps; a shorter press keeps the toggle.
#include <gtest/gtest.h>

#include "state/fakes.hpp"
#include "state/machine.hpp"

namespace sayo::state {
namespace {

using namespace test;

enum class Kind { press, release, toggle };

// One step of a row, in milliseconds from the row's start. The two times differ when an edge waits
// in the channel behind a busy machine.
struct Edge {
  Kind kind;
  int at_ms;            // when it happened: the stamp the handler gave it
  int handled_ms = -1;  // when the machine took it from the channel; -1: at once
};

// One scenario: the edges in the order they are handled, then the final state, all the outputs and
// the number of pipelines started.
struct Row {
  const char* name;
  int opening_ms;  // how long each microphone start takes
  std::vector<Edge> edges;
  AppState end;
  std::vector<std::string> outputs;
  int pipelines = 0;
};

// Goes through error_output and serialize, so only the wording is fixed here and not the JSON
// around it.
std::string too_short(const char* seconds) {
  return serialize(error_output(ErrorKind::client, std::string("Recording too short \u2014 minimum is 5 seconds. "
                                                               "You were ") + seconds + "s in."));
}

TEST(HoldToRecord, ReleaseEndsOnlyTheRecordingItsLongHeldPressStarted) {
  const auto T = [](const char* s) { return transition(s); };
  // The limit is inclusive: 999 ms keeps recording, 1000 ms ends it. Ending by release then
  // follows the usual length rules, with seconds cut to a tenth, so 3250 ms reads 3.2. In the row
  // with a toggle at 2100, the release at 4000 belongs to the press at 2000. That press was held
  // for 2 s, but it ended a recording and started none, so the new recording goes on.
  const std::vector<Row> rows = {
      {"tap, speak, tap: the toggle is unchanged",
       0,
       {{Kind::press, 0}, {Kind::release, 200}, {Kind::press, 6200}, {Kind::release, 6300}},
       AppState::encoding,
       {T("armed"), T("recording"), T("encoding")},
       1},
      {"hold, speak, release",
       0,
       {{Kind::press, 0}, {Kind::release, 6000}},
       AppState::encoding,
       {T("armed"), T("recording"), T("encoding")},
       1},
      {"held just under a second: still recording",
       0,
       {{Kind::press, 0}, {Kind::release, 999}},
       AppState::recording,
       {T("armed"), T("recording")}},
      {"held exactly a second: ends, and is too short",
       0,
       {{Kind::press, 0}, {Kind::release, 1000}},
       AppState::idle,
       {T("armed"), T("recording"), too_short("1.0"), T("idle")}},
      {"held three seconds: too short",
       0,
       {{Kind::press, 0}, {Kind::release, 3250}},
       AppState::idle,
       {T("armed"), T("recording"), too_short("3.2"), T("idle")}},
      {"the release of the press that ended a recording does nothing",
       0,
       {{Kind::press, 0}, {Kind::release, 100}, {Kind::press, 2000}, {Kind::toggle, 2100}, {Kind::release, 4000}},
       AppState::recording,
       {T("armed"), T("recording"), too_short("2.0"), T("idle"), T("armed"), T("recording")}},
      {"a long-held press that ended a recording: its release does nothing",
       0,
       {{Kind::press, 0}, {Kind::release, 100}, {Kind::press, 6000}, {Kind::release, 9000}},
       AppState::encoding,
       {T("armed"), T("recording"), T("encoding")},
       1},
      {"a recording started by the toggle is not ended by a release",
       0,
       {{Kind::toggle, 0}, {Kind::release, 6000}},
       AppState::recording,
       {T("armed"), T("recording")}},
      // The press waited 900 ms behind a busy machine; held 1.1 s, it recorded only 200 ms.
      {"a press that waited: the hold counts from the press, the tap rule from the recording",
       0,
       {{Kind::press, 0, 900}, {Kind::release, 1100}},
       AppState::idle,
       {T("armed"), T("recording"), T("idle")}},
      // Released 300 ms after the press, while the microphone took 1.2 s to start: a tap.
      {"released while its press still waits for the microphone: a tap, still recording",
       1200,
       {{Kind::press, 0}, {Kind::release, 300, 1200}},
       AppState::recording,
       {T("armed"), T("recording")}},
      {"held through a slow microphone start: ends, and is too short",
       750,
       {{Kind::press, 0}, {Kind::release, 2750}},
       AppState::idle,
       {T("armed"), T("recording"), too_short("2.0"), T("idle")}},
  };

  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Engine e;
    const auto opening = std::chrono::milliseconds(row.opening_ms);
    // The capture takes the Engine's own start function before the assignment replaces it, so the
    // wrapper calls that one and not itself.
    e.deps->start_recorder = [start = e.deps->start_recorder, &e, opening](auto device, auto levels, auto failure) {
      // The clock moves before the real start, which stamps the recorder with the current time.
      // With an opening of 750 ms and a release at 2750, the chord was held for 2.75 s but the
      // recording lasted 2.0 s.
      e.clock.advance(opening);
      return start(std::move(device), std::move(levels), std::move(failure));
    };
    StateMachine machine = e.make_machine();
    // Read before the first edge, because a slow start moves the clock later on.
    const Clock::time_point base = e.clock.now();
    for (const auto& edge : row.edges) {
      const auto handled = base + std::chrono::milliseconds(edge.handled_ms < 0 ? edge.at_ms : edge.handled_ms);
      // The clock only goes forward. A slow start may already have taken it to or past this edge:
      // after an opening of 1200 ms, a release handled at 1200 needs no advance.
      if (e.clock.now() < handled) e.clock.advance(handled - e.clock.now());
      // The stamp keeps the time of the edge itself. A release at 300 that is handled at 1200 is
      // therefore still a 300 ms tap.
      const auto at = base + std::chrono::milliseconds(edge.at_ms);
      switch (edge.kind) {
        case Kind::press: machine.handle(event::Hotkey{HotkeyEdge::pressed, at}); break;
        case Kind::release: machine.handle(event::Hotkey{HotkeyEdge::released, at}); break;
        // A toggle carries no stamp and belongs to no press, so a later release has nothing to
        // end.
        case Kind::toggle: machine.handle(event::ToggleRecording{}); break;
      }
    }
    EXPECT_EQ(machine.state(), row.end);
    EXPECT_EQ(e.drain(), row.outputs);
    int started = 0;
    // Only rows that expect a pipeline wait for one. The loop after this counts any others already
    // queued, so a second pipeline would fail the comparison.
    if (row.pipelines > 0 && e.pipelines.second.recv_for(5s)) ++started;
    while (e.pipelines.second.try_recv()) ++started;
    EXPECT_EQ(started, row.pipelines);
  }
}

}  // namespace
}  // namespace sayo::state
