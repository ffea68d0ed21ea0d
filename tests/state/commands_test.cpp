/*
 * Checks the command functions and the helpers beneath them by calling them directly, with a
 * channel, a temporary folder or a callback in place of the running program. Commands answer with
 * an expected that holds JSON or an error text, so the tests look at has_value before the content.
 * The level tests send floats into a broadcast and read the JSON texts that arrive at a
 * Collector's callback. forward_levels runs on the test's own thread and returns once the
 * broadcast closes or the callback refuses, while subscribe_levels returns before the levels are
 * sent, so only its test has to wait and lock.
 */
#include "state/commands.hpp"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "hotkey/chord.hpp"
#include "temp_dir.hpp"

namespace sayo::state {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(EventCommands, SendTheirEventAndAnswerNullAtOnce) {
  auto [tx, rx] = rt::unbounded_channel<StateEvent>();
  // start_recording and stop_recording send the same toggle, so which of the two happens is
  // settled by the state the machine is in when it takes the event.
  const std::pair<CommandResult (*)(const rt::Sender<StateEvent>&), const char*> cases[] = {
      {start_recording, "ToggleRecording"}, {stop_recording, "ToggleRecording"}, {cancel_recording, "Cancel"},
      {pause_recording, "Pause"},           {resume_recording, "Resume"},
  };
  for (const auto& [command, event] : cases) {
    auto result = command(tx);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->is_null());
    auto sent = rx.try_recv();
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(log_form(*sent), event);
  }
  // With the receiver closed a send fails, and the command must hand that on as its error text
  // instead of answering null.
  rx.close();
  for (const auto& [command, event] : cases) EXPECT_EQ(command(tx), std::unexpected(std::string("channel closed")));
}

TEST(ListInputDevices, KeysInTheirOrder) {
  auto none = list_input_devices({});
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(json::dump_compact(*none), "[]");
  auto two = list_input_devices({{"Built-in Microphone", true, 48000, 2, "alsa_input.pci"},
                                  {"USB Mic", false, 44100, 1, "alsa_input.usb"}});
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(json::dump_compact(*two),
            R"([{"name":"Built-in Microphone","is_default":true,"default_sample_rate":48000,"channels":2,)"
            R"("id":"alsa_input.pci"},)"
            R"({"name":"USB Mic","is_default":false,"default_sample_rate":44100,"channels":1,"id":"alsa_input.usb"}])");
}

TEST(ValidateHotkey, NullOrTheParsersOwnMessage) {
  auto ok = validate_hotkey("Ctrl+Shift+Semicolon");
  ASSERT_TRUE(ok.has_value());
  EXPECT_TRUE(ok->is_null());
  auto bad = validate_hotkey("Ctrl+Shift+Blorp");
  ASSERT_FALSE(bad.has_value());
  // Comparing with the parser's own error instead of a literal lets the wording change, as long as
  // the command passes it on unaltered.
  EXPECT_EQ(bad.error(), hotkey::parse_chord("Ctrl+Shift+Blorp").error());
}

TEST(GetLatestTranscript, NullUntilATranscriptExists) {
  std::shared_mutex lock;
  std::optional<std::string> latest;
  EXPECT_TRUE(get_latest_transcript(lock, latest)->is_null());
  // Written without taking the lock, which is fine here because no other thread reads it.
  latest = "hello world";
  EXPECT_EQ(*get_latest_transcript(lock, latest), "hello world");
}

using ::sayo::test::TempDir;

// The stream is a temporary that is flushed and closed at the end of the statement, so the full
// size is on disk before a sweep reads it.
void write_file(const fs::path& p, std::size_t bytes) { std::ofstream(p) << std::string(bytes, 'x'); }

TEST(SweepTmp, RemovesFilesCountsRegularBytesAndKeepsFolders) {
  TempDir root;
  const fs::path tmp = root.path() / "tmp";
  fs::create_directory(tmp);
  write_file(tmp / "a-0.mp3", 10);
  write_file(tmp / "b-1.mp3", 20);
  fs::create_directory(tmp / "sub");
  write_file(tmp / "sub" / "inner.mp3", 1000);
  write_file(root.path() / "target.txt", 500);
  fs::create_symlink(root.path() / "target.txt", tmp / "link");

  auto bytes = sweep_tmp(tmp);
  ASSERT_TRUE(bytes.has_value());
  // Only 10 + 20 counts. Descending into the folder would give 1030 and following the link 530, so
  // the sizes tell which rule broke.
  EXPECT_EQ(*bytes, 30u);
  EXPECT_FALSE(fs::exists(tmp / "a-0.mp3"));
  EXPECT_FALSE(fs::exists(tmp / "b-1.mp3"));
  // is_symlink looks at the link itself, where exists would follow it to the target and stay true
  // or false for the wrong reason.
  EXPECT_FALSE(fs::is_symlink(tmp / "link"));
  EXPECT_TRUE(fs::exists(tmp / "sub" / "inner.mp3"));
  EXPECT_EQ(fs::file_size(root.path() / "target.txt"), 500u);

  auto command = sweep_tmp_command(tmp);
  ASSERT_TRUE(command.has_value());
  // The first sweep left nothing but the folder "sub", which is kept and adds no bytes.
  EXPECT_EQ(json::dump_compact(*command), "0");
}

TEST(SweepTmp, MissingFolderIsZeroAndAnUnlistableOneIsAnError) {
  TempDir root;
  // An expected equals 0u only when it holds a value, so this also proves that a missing folder is
  // not an error.
  EXPECT_EQ(sweep_tmp(root.path() / "missing"), 0u);
  write_file(root.path() / "file", 3);
  auto not_a_folder = sweep_tmp(root.path() / "file");
  ASSERT_FALSE(not_a_folder.has_value());
  // The expected text is taken from the standard error code because its wording differs between
  // platforms.
  EXPECT_EQ(not_a_folder.error(), std::make_error_code(std::errc::not_a_directory).message());
  EXPECT_TRUE(fs::exists(root.path() / "file"));
}

TEST(LevelJson, ShortestFormThatReadsBackOrNull) {
  EXPECT_EQ(level_json(0.25f), "0.25");
  EXPECT_EQ(level_json(0.0f), "0");
  EXPECT_EQ(level_json(1.0f), "1");
  EXPECT_EQ(level_json(0.1f), "0.1");
  // JSON has no way to write NaN or infinity, so both become null.
  EXPECT_EQ(level_json(std::numeric_limits<float>::quiet_NaN()), "null");
  EXPECT_EQ(level_json(std::numeric_limits<float>::infinity()), "null");
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(0.0f, 1.0f);
  for (int i = 0; i < 1000; ++i) {
    // Every third level is scaled down to below 1e-6, so tiny values are read back as well as
    // ordinary ones. The fixed seed repeats the same sequence on each run.
    const float level = dist(rng) * (i % 3 == 0 ? 1e-6f : 1.0f);
    const auto parsed = json::parse_strict(level_json(level));
    ASSERT_TRUE(parsed.has_value()) << level_json(level);
    // The text is read as a double and narrowed again. It must give exactly the same float, so the
    // comparison has no tolerance.
    EXPECT_EQ(static_cast<float>(parsed->get<double>()), level) << level_json(level);
  }
}

// Stands in for the page that receives level texts. With refuse_after at 2 the first two texts are
// stored and the third gets false, as if the page had gone; a negative value accepts everything.
// The callback captures this, so a Collector must outlive whatever forwards to it.
struct Collector {
  std::mutex mutex;
  std::vector<std::string> got;
  int refuse_after = -1;
  LevelChannel channel() {
    return [this](std::string text) {
      std::lock_guard lock(mutex);
      if (refuse_after >= 0 && static_cast<int>(got.size()) >= refuse_after) return false;
      got.push_back(std::move(text));
      return true;
    };
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return got.size();
  }
};

TEST(ForwardLevels, ALaggingReaderContinuesWithTheOldestLevelStillHeld) {
  auto [tx, first] = rt::broadcast<float>(128);
  auto rx = tx.subscribe();
  for (int i = 0; i < 200; ++i) tx.send(static_cast<float>(i));
  { auto drop = std::move(tx); }  // the broadcast closes once the kept levels are read
  Collector c;
  forward_levels(std::move(rx), c.channel());
  // The broadcast holds 128 levels and 200 were sent, so levels 0 to 71 were overwritten. The
  // reader resumes at 200 - 128 = 72 and ends at 199.
  ASSERT_EQ(c.got.size(), 128u);
  EXPECT_EQ(c.got.front(), "72");
  EXPECT_EQ(c.got.back(), "199");
}

TEST(ForwardLevels, EndsWhenThePageIsGone) {
  auto [tx, first] = rt::broadcast<float>(128);
  auto rx = tx.subscribe();
  for (int i = 0; i < 5; ++i) tx.send(0.5f);
  Collector c;
  c.refuse_after = 2;
  forward_levels(std::move(rx), c.channel());  // returns although the broadcast is still open
  EXPECT_EQ(c.got.size(), 2u);
}

TEST(SubscribeLevels, TwoSubscriptionsGetTheSameLevelsIndependently) {
  Collector a, b;  // outlive the forwarders, which end when the broadcast closes
  auto [tx, unused] = rt::broadcast<float>(128);
  ASSERT_TRUE(subscribe_levels(tx, a.channel())->is_null());
  ASSERT_TRUE(subscribe_levels(tx, b.channel())->is_null());
  for (float level : {0.25f, 0.5f, 1.0f}) tx.send(level);
  // Waits at most about 2 s (400 steps of 5 ms). If a level never arrives the loop still ends, and
  // the comparisons below fail instead of the test hanging.
  for (int i = 0; i < 400 && (a.size() < 3 || b.size() < 3); ++i) std::this_thread::sleep_for(5ms);
  const std::vector<std::string> want = {"0.25", "0.5", "1"};
  // The broadcast is still open here, so the forwarders may be running; got is read directly and
  // needs the locks that size() otherwise takes.
  std::lock_guard la(a.mutex), lb(b.mutex);
  EXPECT_EQ(a.got, want);
  EXPECT_EQ(b.got, want);
}

}  // namespace
}  // namespace sayo::state
