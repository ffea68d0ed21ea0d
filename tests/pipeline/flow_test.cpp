// A whole dictation in process: the state machine records (a scripted capture), finishes,
// starts the real pipeline, which encodes MP3, uploads to the loopback service and types
// into a recording injector; the outputs arrive in the order the shell sees them.
#include <cmath>

#include "pipeline/harness.hpp"
#include "state/machine.hpp"

namespace sayo::state::test {
namespace {

class ScriptedRecorder : public audio::Recorder {
 public:
  ScriptedRecorder(std::chrono::steady_clock::time_point start, audio::Captured captured)
      : start_(start), captured_(std::move(captured)) {}
  std::chrono::steady_clock::time_point started_at() const override { return start_; }
  std::expected<audio::Captured, audio::Error> stop() override { return std::move(captured_); }
  void cancel() noexcept override {}

 private:
  std::chrono::steady_clock::time_point start_;
  audio::Captured captured_;
};

TEST(Flow, FromCapturedAudioToTranscriptionDone) {
  Harness h;
  const std::string token = h.service.model().issue_token(fake::ServiceModel::kDefaultEmail);
  h.api->set_token(token);
  h.service.model().set_transcript("ship the pipeline");

  // Six seconds of a 440 Hz tone, as a 16 kHz mono device delivers it (no resampling).
  audio::Captured captured{{}, 16000, 1};
  for (int i = 0; i < 6 * 16000; ++i) captured.samples.push_back(0.3f * std::sin(2.0f * 3.14159265f * 440.0f * i / 16000.0f));

  std::atomic<std::int64_t> offset_ms{0};
  const auto base = std::chrono::steady_clock::now();
  h.deps->clock = [&] { return base + std::chrono::milliseconds(offset_ms.load()); };
  h.deps->start_recorder = [&](std::optional<std::string>, std::optional<audio::LevelSender>, audio::CaptureFailure)
      -> std::expected<std::unique_ptr<audio::Recorder>, audio::Error> {
    return std::make_unique<ScriptedRecorder>(h.deps->clock(), captured);
  };
  h.deps->run_pipeline = [](PipelineInput input) { run_pipeline(std::move(input)); };

  auto [event_tx, event_rx] = rt::unbounded_channel<StateEvent>();
  auto [out_tx, out_rx] = rt::unbounded_channel<StateOutput>();
  auto machine = rt::spawn([m = StateMachine(h.deps, out_tx, std::move(event_rx), event_tx)]() mutable {
    std::move(m).run();
  });

  std::vector<std::string> seen;
  auto next = [&] {
    auto o = out_rx.recv_for(30s);
    seen.push_back(o ? serialize(*o) : "<none>");
    return seen.back();
  };
  ASSERT_EQ(next(), R"({"event":"transition","state":"idle"})");
  event_tx.send(event::ToggleRecording{});
  ASSERT_EQ(next(), R"({"event":"transition","state":"armed"})");
  ASSERT_EQ(next(), R"({"event":"transition","state":"recording"})");
  offset_ms = 6000;
  event_tx.send(event::ToggleRecording{});
  while (seen.size() < 8 && seen.back() != "<none>") next();
  event_tx.send(event::Shutdown{});
  ASSERT_TRUE(machine.join_for(10s));

  const auto uploads = h.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  const std::string sid = uploads[0].header("X-Session-Id").value_or("");
  EXPECT_EQ(uploads[0].header("X-Chunk-Index"), "0");
  EXPECT_EQ(uploads[0].header("X-Chunk-Total"), "1");
  const auto* audio = uploads[0].part("audio");
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->filename, sid + "-0.mp3");
  ASSERT_GT(audio->data.size(), 1000u);  // about 48 KB at 64 kbit/s
  EXPECT_EQ(static_cast<unsigned char>(audio->data[0]), 0xFF);  // an MPEG frame header
  EXPECT_EQ(static_cast<unsigned char>(audio->data[1]) & 0xE0, 0xE0);

  // The fake service counts 4000 bytes of MP3 a second; it answers the free tier's figures.
  const std::string seconds = std::to_string(std::max<std::size_t>(1, audio->data.size() / 4000));
  ASSERT_EQ(seen.size(), 8u);
  EXPECT_EQ(seen[3], R"({"event":"transition","state":"encoding"})");
  EXPECT_EQ(seen[4], R"({"event":"transition","state":"uploading"})");
  // The machine reports Injecting when it handles the pipeline's progress event, while the
  // pipeline sends its own output directly, so those two may come in either order.
  if (seen[6] == R"({"event":"transition","state":"injecting"})") std::swap(seen[5], seen[6]);
  EXPECT_EQ(seen[5], R"({"event":"transition","state":"injecting"})");
  EXPECT_TRUE(seen[6].starts_with(R"({"event":"transcription_done","text":"ship the pipeline","chars":17,"seconds":)" +
                                  seconds + R"(,"tier":"free",)"))
      << seen[6];
  EXPECT_TRUE(seen[6].ends_with(R"("session_id":")" + sid + R"(","injector":"direct"})")) << seen[6];
  EXPECT_EQ(seen[7], R"({"event":"transition","state":"idle"})");
  EXPECT_EQ(h.injector->texts(), std::vector<std::string>{"ship the pipeline"});
  EXPECT_TRUE(entries(h.deps->tmp_dir).empty());
}

}  // namespace
}  // namespace sayo::state::test
