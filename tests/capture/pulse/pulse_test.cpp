// Capture against a real PulseAudio server; every case runs in its own server
// (scripts/pulse-env) with the pipe source vmic ("Sayo Test Microphone", float32le, 48000 Hz,
// stereo) as the default source.
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <numbers>

#include <gtest/gtest.h>

#include "audio/capture.hpp"
#include "audio/decode.hpp"
#include "audio/devices.hpp"
#include "audio/signal.hpp"
#include "capture/pulse/pulse_server.hpp"
#include "log/log.hpp"

namespace sayo::audio {
namespace {

using namespace std::chrono_literals;
using test::FifoWriter;

constexpr unsigned kRate = 48000;

// A stereo signal nobody would mistake for silence or for another run: a 440 Hz tone on the
// left, a 660 Hz tone on the right, at distinct amplitudes.
std::vector<float> stereo_signal(std::size_t frames) {
  std::vector<float> out(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i + 1) / kRate;
    out[2 * i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * t));
    out[2 * i + 1] = static_cast<float>(0.25 * std::sin(2 * std::numbers::pi * 660 * t));
  }
  return out;
}

// Waits for `count` more levels; what they read.
std::vector<float> next_levels(rt::BroadcastReceiver<float>& rx, std::size_t count) {
  std::vector<float> out;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
    if (auto level = rx.recv_for(100ms)) out.push_back(*level);
  }
  return out;
}

void drain(rt::BroadcastReceiver<float>& rx) {
  while (rx.try_recv()) {
  }
}

// The recording as uploaded: its stream ended and closed into one segment, decoded.
test::Decoded decoded(StreamEncoder& stream) {
  EXPECT_TRUE(stream.end_input().has_value());
  auto segments = stream.close();
  EXPECT_TRUE(segments.has_value());
  if (!segments || segments->size() != 1) {
    ADD_FAILURE() << "expected one segment";
    return {};
  }
  return test::decode(segments->front());
}

std::vector<std::int16_t> tone16(double hz, std::size_t frames) {
  std::vector<std::int16_t> out(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    out[i] = static_cast<std::int16_t>(12000 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 16000));
  }
  return out;
}

bool thread_named(std::string_view name) {
  DIR* dir = ::opendir("/proc/self/task");
  if (!dir) return false;
  bool found = false;
  while (dirent* entry = ::readdir(dir)) {
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string line;
    if (std::getline(comm, line) && line == name) found = true;
  }
  ::closedir(dir);
  return found;
}

TEST(PulseCapture, RecordsAndEncodesTheFedSignalWithLevelsAndItsOwnThread) {
  SKIP_WITHOUT_PULSE_ENV();
  FifoWriter writer(std::getenv("SAYO_PULSE_FIFO"), kRate, 2, 4);
  ASSERT_TRUE(writer.ok());
  auto [levels_tx, levels_rx] = rt::broadcast<float>(1024);
  log::CaptureLogs logs;

  auto recorder = start_recorder(std::nullopt, levels_tx);
  ASSERT_TRUE(recorder) << recorder.error().debug();
  EXPECT_TRUE(thread_named("sayo-audio"));
  EXPECT_TRUE(logs.contains("INFO sayo_desktop_lib::audio: audio stream primed prime_ms="));
  EXPECT_FALSE(logs.contains("did not prime"));

  // One second of tone, then silence: once a silent window follows the tone windows, every
  // sample of the tone has come through.
  drain(levels_rx);
  const auto signal = stereo_signal(kRate);
  writer.queue(signal);
  const float tone_rms = static_cast<float>(std::sqrt((0.25 / 2 + 0.0625 / 2) / 2));
  int in_tone = 0;
  int levels_seen = 0;
  for (bool silent_after_tone = false; !silent_after_tone;) {
    const auto level = next_levels(levels_rx, 1);
    ASSERT_EQ(level.size(), 1u) << "levels stopped after " << levels_seen;
    ++levels_seen;
    if (std::abs(level[0] - tone_rms) < 0.01f) ++in_tone;
    silent_after_tone = in_tone > 0 && level[0] == 0.0f;
  }
  EXPECT_GE(in_tone, 28);  // 30 windows a second, two of them shared with the silence

  auto captured = (*recorder)->stop();
  ASSERT_TRUE(captured) << captured.error().debug();
  EXPECT_EQ(captured->sample_rate(), kRate);
  EXPECT_EQ(captured->channels(), 2);
  EXPECT_GE(captured->frames_in(), kRate);
  EXPECT_GT(captured->mp3_bytes(), 0u) << "encoded while recording";
  // Mixed down, the tones are 0.25 at 440 Hz and 0.125 at 660 Hz: a quarter of the power.
  const auto d = decoded(*captured);
  EXPECT_EQ(d.rate, 16000);
  EXPECT_GE(d.frames, 16000u);
  const double p440 = test::power_at(d.samples, 440, 16000);
  const double p660 = test::power_at(d.samples, 660, 16000);
  const double p1000 = test::power_at(d.samples, 1000, 16000);
  EXPECT_GT(p660, 20 * p1000);
  EXPECT_NEAR(p660 / p440, 0.25, 0.08);
}

// A microphone unplugged (its source unloaded) or a sound server gone ends the capture at once:
// the owner is told, lost_at says when, and stop() hands over what arrived until then. Each
// case needs a server of its own, which pulse-env gives every test.
void ends_with_what_arrived_when(const std::string& command) {
  FifoWriter writer(std::getenv("SAYO_PULSE_FIFO"), kRate, 2, 4);
  auto [levels_tx, levels_rx] = rt::broadcast<float>(1024);
  log::CaptureLogs logs;
  std::atomic<int> told{0};
  auto recorder = start_recorder(std::nullopt, levels_tx, [&] { ++told; });
  ASSERT_TRUE(recorder) << recorder.error().debug();
  drain(levels_rx);
  writer.queue(stereo_signal(kRate / 4));
  ASSERT_EQ(next_levels(levels_rx, 12).size(), 12u);  // the quarter second of tone, and more
  EXPECT_FALSE((*recorder)->lost_at());

  const auto gone = std::chrono::steady_clock::now();
  test::run(command);
  for (int i = 0; i < 500 && told == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(told.load(), 1) << "the owner is told, once";
  ASSERT_TRUE((*recorder)->lost_at());
  EXPECT_GE(*(*recorder)->lost_at(), gone);
  EXPECT_LT(*(*recorder)->lost_at() - gone, 5s);
  const auto lines = logs.lines();
  const auto error = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("ERROR sayo_desktop_lib::audio: audio input stream reported an error err=");
  });
  ASSERT_NE(error, lines.end());
  EXPECT_NE(error->find("source=vmic"), std::string::npos);
  EXPECT_TRUE(logs.contains("WARN sayo_desktop_lib::audio: the input device went away, ending the recording"));

  auto captured = (*recorder)->stop();
  ASSERT_TRUE(captured) << captured.error().debug();
  EXPECT_GE(captured->frames_in(), 11u * 1600u);  // what arrived before the device went
  EXPECT_GE(decoded(*captured).frames, 11u * 1600u / 3);
  EXPECT_EQ(told.load(), 1);
}

TEST(PulseCapture, SourceUnloadedMidRecordingEndsTheCaptureWithWhatArrived) {
  SKIP_WITHOUT_PULSE_ENV();
  ends_with_what_arrived_when("pactl unload-module module-pipe-source");
}

TEST(PulseCapture, ServerKilledMidRecordingEndsTheCaptureWithWhatArrived) {
  SKIP_WITHOUT_PULSE_ENV();
  const char* server = std::getenv("SAYO_PULSE_PID");
  ASSERT_TRUE(server);
  ends_with_what_arrived_when(std::string("kill -KILL ") + server);
}

TEST(PulseCapture, WithoutAnyInputDeviceStartFailsWithNoDefault) {
  SKIP_WITHOUT_PULSE_ENV();
  test::unload_pipe_sources();  // only the null sink's monitor is left
  log::CaptureLogs logs;
  for (const std::optional<std::string>& preferred : {std::optional<std::string>(), std::optional<std::string>("Monitor of Null Output")}) {
    auto recorder = start_recorder(preferred, std::nullopt);
    ASSERT_FALSE(recorder);
    EXPECT_EQ(recorder.error().message(), "no default input device available");
  }
  EXPECT_EQ(logs.count("WARN sayo_desktop_lib::audio: preferred input device not found, falling back to default "
                       "requested=Monitor of Null Output"),
            1u);
}

TEST(PulseCapture, WithoutAServerStartFailsWithNoDefaultAndTheListIsEmpty) {
  SKIP_WITHOUT_PULSE_ENV();
  const std::string saved = std::getenv("PULSE_SERVER");
  ::setenv("PULSE_SERVER", ("unix:" + test::scratch_dir() + "/nothing-here").c_str(), 1);
  auto recorder = start_recorder(std::nullopt, std::nullopt);
  const auto devices = list_input_devices();
  ::setenv("PULSE_SERVER", saved.c_str(), 1);
  ASSERT_FALSE(recorder);
  EXPECT_EQ(recorder.error().message(), "no default input device available");
  EXPECT_NE(recorder.error().debug().find("connect to the sound server"), std::string::npos);
  EXPECT_TRUE(devices.empty());
  EXPECT_EQ(list_input_devices().size(), 1u);
}

TEST(PulseCapture, SilentDeviceStartsAfterThePrimingBudget) {
  SKIP_WITHOUT_PULSE_ENV();  // vmic has no writer: it delivers nothing
  log::CaptureLogs logs;
  const auto before = std::chrono::steady_clock::now();
  auto recorder = start_recorder(std::nullopt, std::nullopt);
  const auto took = std::chrono::steady_clock::now() - before;
  ASSERT_TRUE(recorder) << recorder.error().debug();
  EXPECT_GE(took, 750ms);
  const auto lines = logs.lines();
  auto field = [&](std::string_view prefix) -> long {
    for (const auto& line : lines) {
      if (line.starts_with(prefix)) return std::stol(line.substr(prefix.size()));
    }
    return -1;
  };
  EXPECT_GE(field("WARN sayo_desktop_lib::audio: audio stream did not prime within budget — starting anyway elapsed_ms="), 750);
  EXPECT_GE(field("INFO sayo_desktop_lib::audio: audio stream primed prime_ms="), 750);
  EXPECT_GE((*recorder)->started_at(), before + 750ms);
  auto captured = (*recorder)->stop();
  ASSERT_TRUE(captured);
  EXPECT_EQ(captured->frames_in(), 0u);
  ASSERT_TRUE(captured->end_input().has_value());
  auto segments = captured->close();
  ASSERT_TRUE(segments.has_value());
  EXPECT_TRUE(segments->empty());
}

TEST(PulseCapture, PreferredDeviceIsMatchedByExactDescription) {
  SKIP_WITHOUT_PULSE_ENV();
  ASSERT_FALSE(test::load_pipe_source("second", "Second Mic", "s16le", 16000, 1).empty());
  FifoWriter writer(test::fifo_of("second"), 16000, 1, 2);
  log::CaptureLogs logs;

  // Letter case differs: the default (vmic, stereo 48 kHz) is used, with the warning.
  auto fallback = start_recorder("second mic", std::nullopt);
  ASSERT_TRUE(fallback) << fallback.error().debug();
  EXPECT_TRUE(logs.contains("WARN sayo_desktop_lib::audio: preferred input device not found, falling back to default "
                            "requested=second mic"));
  (*fallback)->cancel();

  auto [levels_tx, levels_rx] = rt::broadcast<float>(1024);
  auto exact = start_recorder("Second Mic", levels_tx);
  ASSERT_TRUE(exact) << exact.error().debug();
  EXPECT_EQ(logs.count("preferred input device not found"), 1u);
  // Signed 16-bit samples come through the server as they are, at the device's own rate.
  drain(levels_rx);
  writer.queue(tone16(500, 16000 / 4));
  while (!writer.drained()) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(next_levels(levels_rx, 10).size(), 10u);  // a third of a second later the tone is in
  auto captured = (*exact)->stop();
  ASSERT_TRUE(captured) << captured.error().debug();
  EXPECT_EQ(captured->sample_rate(), 16000u);
  EXPECT_EQ(captured->channels(), 1);
  EXPECT_GE(captured->frames_in(), 16000u / 4);
  const auto d = decoded(*captured);
  EXPECT_GT(test::power_at(d.samples, 500, 16000), 20 * test::power_at(d.samples, 1000, 16000));
}

TEST(PulseDevices, ListsInputSourcesByDescriptionWithoutMonitors) {
  SKIP_WITHOUT_PULSE_ENV();
  ASSERT_FALSE(test::load_pipe_source("second", "Second Mic", "s16le", 16000, 1).empty());
  EXPECT_EQ(list_input_devices(), (std::vector<InputDeviceInfo>{{"Sayo Test Microphone", true, 48000, 2, "vmic"},
                                                                 {"Second Mic", false, 16000, 1, "second"}}));
  EXPECT_EQ(json::dump_compact(to_json(list_input_devices().front())),
            R"({"name":"Sayo Test Microphone","is_default":true,"default_sample_rate":48000,"channels":2,"id":"vmic"})");

  test::run("pactl set-default-source second");
  EXPECT_EQ(list_input_devices(), (std::vector<InputDeviceInfo>{{"Sayo Test Microphone", false, 48000, 2, "vmic"},
                                                                 {"Second Mic", true, 16000, 1, "second"}}));
  test::unload_pipe_sources();
  EXPECT_TRUE(list_input_devices().empty());
}

// Two microphones of one model share a description: each is shown under a name of its own,
// only the default one is marked, and either name (or the id) records from that very device.
TEST(PulseDevices, TwinMicrophonesAreToldApartAndEachCanBeChosen) {
  SKIP_WITHOUT_PULSE_ENV();
  ASSERT_FALSE(test::load_pipe_source("twin_a", "USB Microphone", "s16le", 16000, 1).empty());
  ASSERT_FALSE(test::load_pipe_source("twin_b", "USB Microphone", "s16le", 16000, 1).empty());
  test::run("pactl set-default-source twin_b");
  EXPECT_EQ(list_input_devices(),
            (std::vector<InputDeviceInfo>{{"Sayo Test Microphone", false, 48000, 2, "vmic"},
                                          {"USB Microphone (twin_a)", false, 16000, 1, "twin_a"},
                                          {"USB Microphone (twin_b)", true, 16000, 1, "twin_b"}}));

  FifoWriter a(test::fifo_of("twin_a"), 16000, 1, 2);
  FifoWriter b(test::fifo_of("twin_b"), 16000, 1, 2);
  for (const char* chosen : {"USB Microphone (twin_a)", "twin_a"}) {
    log::CaptureLogs logs;
    auto recorder = start_recorder(std::string(chosen), std::nullopt);
    ASSERT_TRUE(recorder) << recorder.error().debug();
    EXPECT_FALSE(logs.contains("preferred input device not found")) << chosen;
    a.queue(tone16(440, 16000 / 4));
    b.queue(tone16(1000, 16000 / 4));
    while (!a.drained() || !b.drained()) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(300ms);
    auto captured = (*recorder)->stop();
    ASSERT_TRUE(captured) << captured.error().debug();
    const auto d = decoded(*captured);
    EXPECT_GT(test::power_at(d.samples, 440, 16000), 20 * test::power_at(d.samples, 1000, 16000))
        << chosen << ": recorded the other twin";
  }
}

}  // namespace
}  // namespace sayo::audio
