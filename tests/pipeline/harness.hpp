// Shared pieces of the pipeline tests: a throwaway folder, an injector that records what it
// was asked to type, a project tracker view with fixed terms, reply bodies of the transcription
// endpoint, and a harness that runs one pipeline against the loopback fake service.
#pragma once

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/client.hpp"
#include "credentials/credentials.hpp"
#include "fake_service/fake_service.hpp"
#include "log/log.hpp"
#include "paste/text_injector.hpp"
#include "runtime/channel.hpp"
#include "runtime/task.hpp"
#include "state/deps.hpp"
#include "state/kept.hpp"
#include "state/pipeline.hpp"
#include "state/retry.hpp"
#include "temp_dir.hpp"

namespace sayo::state::test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using ::sayo::test::TempDir;

// Names of the entries of a folder, sorted; empty when it cannot be listed.
inline std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class RecordingInjector : public paste::TextInjector {
 public:
  std::expected<InjectorKind, std::string> inject(const std::string& text) override {
    {
      std::lock_guard lock(mutex_);
      texts_.push_back(text);
    }
    if (crash) throw std::runtime_error("injector exploded");
    if (failure) return std::unexpected(*failure);
    return InjectorKind::direct;
  }
  std::vector<std::string> texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }
  std::optional<std::string> failure;
  bool crash = false;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

class FixedProject : public ProjectTrackerView {
 public:
  void refresh_if_stale() override {}
  bool enabled() const override { return on; }
  std::optional<std::vector<TermPayload>> active_terms() const override { return terms; }
  bool on = true;
  std::optional<std::vector<TermPayload>> terms;
};

// A TranscribeResponse body with all nine members.
inline json::Json transcribe_body(std::string transcript, std::uint32_t seconds = 7, std::string tier = "free",
                                  std::int32_t remaining = 600, std::int64_t balance = 0) {
  return json::Json{{"transcript", std::move(transcript)},
                    {"duration_seconds", seconds},
                    {"session_id", "ignored"},
                    {"chunk_index", 0},
                    {"chunk_total", 1},
                    {"tier", std::move(tier)},
                    {"used_grace", false},
                    {"balance_cents", balance},
                    {"remaining_free_seconds", remaining}};
}

inline fake::Reply ok(std::string transcript, std::uint32_t seconds = 7, std::string tier = "free",
                      std::int32_t remaining = 600, std::int64_t balance = 0) {
  return fake::Reply::json(200, transcribe_body(std::move(transcript), seconds, std::move(tier), remaining, balance));
}

// Segments of arbitrary bytes in place of MP3 (the fake service does not decode them).
inline Encoder segments_of(std::vector<std::string> segments) {
  return [segments](audio::StreamEncoder) -> std::expected<std::vector<audio::Mp3Segment>, audio::Error> {
    std::vector<audio::Mp3Segment> out;
    for (const auto& s : segments) out.emplace_back(s.begin(), s.end());
    return out;
  };
}

inline std::string error_json(std::string_view kind, std::string_view message) {
  return serialize(error_output(kind == "client"     ? ErrorKind::client
                                : kind == "injector" ? ErrorKind::injector
                                                     : ErrorKind::server,
                                std::string(message)));
}

// The user id of the account the harness signs in.
inline constexpr std::uint64_t kUserId = 41;

struct Harness {
  fake::FakeService service;
  TempDir tmp;
  std::shared_ptr<credentials::MemoryStore> store = std::make_shared<credentials::MemoryStore>("tok-1");
  api::SharedApi api = std::make_shared<api::ApiCell>(api::SayoApiClient::create(service.base_url()));
  std::shared_ptr<RecordingInjector> injector = std::make_shared<RecordingInjector>();
  std::shared_ptr<FixedProject> project = std::make_shared<FixedProject>();
  std::shared_ptr<Deps> deps = std::make_shared<Deps>();
  std::pair<rt::Sender<StateEvent>, rt::Receiver<StateEvent>> events = rt::unbounded_channel<StateEvent>();
  std::pair<rt::Sender<StateOutput>, rt::Receiver<StateOutput>> outputs = rt::unbounded_channel<StateOutput>();
  rt::CancellationToken cancel;
  // Why `cancel` is cancelled; set it first, as the machine does.
  SharedStopReason stop_reason = std::make_shared<std::atomic<StopReason>>(StopReason::discard);
  std::shared_ptr<api::AccountSlot> account = std::make_shared<api::AccountSlot>();
  // The kept folder; the pipeline keeps recordings only once keep_failures() installed it.
  std::shared_ptr<KeptRecordings> kept = std::make_shared<KeptRecordings>(tmp.path() / "kept");

  void keep_failures() { deps->kept = kept; }

  Harness() {
    api->set_token("tok-1");
    deps->tmp_dir = tmp.path() / "tmp";
    deps->model = "whisper-large-v3-turbo";
    deps->api = api;
    deps->credentials = store;
    deps->injector = injector;
    deps->project = project;
    account->account = api::Account{};
    account->account->user.id = kUserId;
    deps->account = account;
  }

  void stop(StopReason why) {
    stop_reason->store(why);
    cancel.cancel();
  }

  // A second of silence at 16 kHz unless told otherwise.
  PipelineInput input(std::optional<audio::StreamEncoder> audio = std::nullopt) {
    if (!audio) {
      audio.emplace(16000, 1);
      audio->feed(std::vector<float>(16000, 0.0f));
    }
    return PipelineInput{std::move(*audio), deps, events.first, outputs.first, cancel, 7, stop_reason};
  }

  void run(const Encoder& encode) { run_pipeline(input(), encode); }

  rt::JoinHandle<std::monostate> start(Encoder encode) {
    return rt::spawn([this, encode = std::move(encode)] { run_pipeline(input(), encode); });
  }

  // The progress reported so far, as log forms of the states ("Uploading").
  std::vector<std::string> progress() {
    std::vector<std::string> out;
    while (auto e = events.second.try_recv()) {
      const auto& p = std::get<event::PipelineProgress>(*e);
      EXPECT_EQ(p.pipeline, 7u);
      out.emplace_back(log_name(p.state));
    }
    return out;
  }

  std::vector<std::string> reported() {
    std::vector<std::string> out;
    while (auto o = outputs.second.try_recv()) out.push_back(serialize(*o));
    return out;
  }

  std::vector<fake::RecordedRequest> uploads() const { return service.requests("POST", "/api/transcribe"); }
};

// Sends kept recordings again as the shell does, with the harness's client and account,
// collecting the outputs.
struct Retry {
  Harness& h;
  std::vector<StateOutput> seen;

  RetryDeps deps() const { return RetryDeps{h.api, h.store, h.kept, h.account, "whisper-large-v3-turbo"}; }
  std::expected<void, std::string> one(const std::string& id) {
    return retry_kept(deps(), id, [&](StateOutput o) { seen.push_back(std::move(o)); });
  }
  RetryReport all() {
    return retry_all_kept(deps(), [&](StateOutput o) { seen.push_back(std::move(o)); });
  }
};

inline std::vector<std::string> lines_with(const log::CaptureLogs& logs, std::string_view text) {
  std::vector<std::string> out;
  for (auto& line : logs.lines()) {
    if (line.find(text) != std::string::npos) out.push_back(line);
  }
  return out;
}

}  // namespace sayo::state::test
