// A whole dictation in process: the state machine records (a scripted capture), finishes,
// starts the real pipeline, which encodes MP3, uploads to the loopback service and types
// into a recording injector; the outputs arrive in the order the shell sees them. And what each
// way of stopping it keeps of the recording, at each stage.
#include <cmath>
#include <future>

#include "pipeline/harness.hpp"
#include "state/machine.hpp"

namespace sayo::state::test {
namespace {

// Hands over six seconds of a 440 Hz tone, as a 16 kHz mono device delivers it (no
// resampling), encoded as it would have been while recording.
class ScriptedRecorder : public audio::Recorder {
 public:
  explicit ScriptedRecorder(std::chrono::steady_clock::time_point start) : start_(start) {}
  std::chrono::steady_clock::time_point started_at() const override { return start_; }
  std::expected<audio::StreamEncoder, audio::Error> stop() override {
    audio::StreamEncoder stream(16000, 1);
    std::vector<float> buffer(320);
    for (int i = 0; i < 6 * 16000; ++i) {
      buffer[static_cast<std::size_t>(i % 320)] = 0.3f * std::sin(2.0f * 3.14159265f * 440.0f * i / 16000.0f);
      if (i % 320 == 319) stream.feed(buffer);
    }
    return stream;
  }
  void cancel() noexcept override {}

 private:
  std::chrono::steady_clock::time_point start_;
};

// The harness's machine captures with ScriptedRecorder, on a clock that stands still but for
// `offset_ms`.
void record_scripted(Harness& h, std::atomic<std::int64_t>& offset_ms) {
  const auto base = std::chrono::steady_clock::now();
  h.deps->clock = [base, &offset_ms] { return base + std::chrono::milliseconds(offset_ms.load()); };
  h.deps->start_recorder = [deps = h.deps.get()](std::optional<std::string>, std::optional<audio::LevelSender>,
                                                 audio::CaptureFailure)
      -> std::expected<std::unique_ptr<audio::Recorder>, audio::Error> {
    return std::make_unique<ScriptedRecorder>(deps->clock());
  };
}

TEST(Flow, FromCapturedAudioToTranscriptionDone) {
  Harness h;
  const std::string token = h.service.model().issue_token(fake::ServiceModel::kDefaultEmail);
  h.api->set_token(token);
  h.service.model().set_transcript("ship the pipeline");

  std::atomic<std::int64_t> offset_ms{0};
  record_scripted(h, offset_ms);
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

// {Pause, Cancel, Quit} x {recording, encoding, uploading}: only the user's own cancel drops
// the recording; a pause keeps it and says so, a quit keeps it as interrupted and says nothing
// (the application is going). Nothing stopped is uploaded afterwards.
TEST(Flow, OnlyTheUsersCancelDropsARecordingThatWasStopped) {
  enum class At { recording, encoding, uploading };
  enum class By { pause, cancel, quit };
  struct Case {
    By by;
    At at;
    std::optional<std::string> kind;  // kept with it; none: dropped
    std::string after;                // the state the machine ends in
  };
  const Case cases[] = {
      {By::pause, At::recording, "paused", "paused"},   {By::pause, At::encoding, "paused", "paused"},
      {By::pause, At::uploading, "paused", "paused"},   {By::cancel, At::recording, {}, "idle"},
      {By::cancel, At::encoding, {}, "idle"},            {By::cancel, At::uploading, {}, "idle"},
      {By::quit, At::recording, "interrupted", "idle"}, {By::quit, At::encoding, "interrupted", "idle"},
      {By::quit, At::uploading, "interrupted", "idle"},
  };
  const std::string paused = "Sayo was paused before the recording was sent. The recording is kept, so you can try again.";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.by)) + " at " + std::to_string(static_cast<int>(c.at)));
    Harness h;
    h.keep_failures();
    h.service.set_reply("POST", "/api/transcribe", ok("late").after(60s));
    std::atomic<std::int64_t> offset_ms{0};
    record_scripted(h, offset_ms);
    // Encoding waits for the gate; every pipeline that ends is counted.
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    std::atomic<int> ended{0};
    h.deps->run_pipeline = [&, opened](PipelineInput input) {
      run_pipeline(std::move(input), [&, opened](audio::StreamEncoder audio) {
        opened.wait();
        return audio.close();
      });
      ++ended;
    };
    if (c.at == At::recording) gate.set_value();

    auto [event_tx, event_rx] = rt::unbounded_channel<StateEvent>();
    auto [out_tx, out_rx] = rt::unbounded_channel<StateOutput>();
    auto machine = rt::spawn([m = StateMachine(h.deps, out_tx, std::move(event_rx), event_tx)]() mutable {
      std::move(m).run();
    });
    std::vector<std::string> seen;
    auto until = [&](const std::string& wanted) {
      while (auto o = out_rx.recv_for(30s)) {
        seen.push_back(serialize(*o));
        if (seen.back() == wanted) return true;
      }
      return false;
    };
    event_tx.send(event::ToggleRecording{});
    ASSERT_TRUE(until(R"({"event":"transition","state":"recording"})"));
    offset_ms = 6000;
    if (c.at != At::recording) {
      event_tx.send(event::ToggleRecording{});
      ASSERT_TRUE(until(R"({"event":"transition","state":"encoding"})"));
      if (c.at == At::uploading) {
        gate.set_value();
        ASSERT_TRUE(h.service.wait_for_request("POST", "/api/transcribe"));
      }
    }
    std::promise<void> handed;
    switch (c.by) {
      case By::pause: event_tx.send(event::Pause{}); break;
      case By::cancel: event_tx.send(event::Cancel{}); break;
      case By::quit: event_tx.send(event::Quit{[&] { handed.set_value(); }}); break;
    }
    ASSERT_TRUE(until(R"({"event":"transition","state":")" + c.after + R"("})"));
    if (c.by == By::quit) {
      EXPECT_EQ(handed.get_future().wait_for(10s), std::future_status::ready);
    }
    if (c.at == At::encoding) gate.set_value();
    const bool piped = c.at != At::recording || c.kind;
    if (piped) {
      EXPECT_TRUE(h.kept->wait_arrived(10s));
    }
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (piped && ended.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ended.load(), piped ? 1 : 0);
    event_tx.send(event::Shutdown{});
    ASSERT_TRUE(machine.join_for(10s));
    while (auto o = out_rx.try_recv()) seen.push_back(serialize(*o));

    EXPECT_LE(h.uploads().size(), c.at == At::uploading ? 1u : 0u) << "nothing is sent once stopped";
    std::vector<std::string> errors;
    for (const auto& o : seen)
      if (o.starts_with(R"({"event":"error")")) errors.push_back(o);
    const auto kept = h.kept->list();
    if (!c.kind) {
      EXPECT_TRUE(kept.empty());
      EXPECT_TRUE(errors.empty());
      continue;
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].error_kind, *c.kind);
    EXPECT_EQ(kept[0].user_id, kUserId);
    EXPECT_GT(fs::file_size(h.kept->chunk_file(kept[0].session_id, 0)), 1000u);  // the MP3 of the six seconds
    if (c.by == By::pause) {
      EXPECT_EQ(errors, std::vector<std::string>{R"({"event":"error","kind":"client","message":")" + paused +
                                                 R"(","actionable_url":null,"kept_session_id":")" +
                                                 kept[0].session_id + R"("})"});
    } else {
      EXPECT_TRUE(errors.empty());
    }
  }
}

}  // namespace
}  // namespace sayo::state::test
