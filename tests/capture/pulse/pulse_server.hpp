// The private PulseAudio server of scripts/pulse-env, seen from a test: its pactl, and a
// writer that feeds a pipe source's FIFO in real time.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace sayo::audio::test {

inline bool in_pulse_env() { return std::getenv("SAYO_PULSE_ENV") != nullptr; }

#define SKIP_WITHOUT_PULSE_ENV() \
  if (!::sayo::audio::test::in_pulse_env()) GTEST_SKIP() << "needs scripts/pulse-env"

// Runs a shell command; its standard output.
inline std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

inline std::string scratch_dir() { return std::getenv("SAYO_PULSE_DIR"); }

// Loads a pipe source and answers its module index.
inline std::string load_pipe_source(const std::string& name, const std::string& description, const std::string& format,
                                    unsigned rate, unsigned channels) {
  const std::string fifo = scratch_dir() + "/" + name + ".fifo";
  std::string out = run("pactl load-module module-pipe-source source_name=" + name + " file=" + fifo + " format=" +
                        format + " rate=" + std::to_string(rate) + " channels=" + std::to_string(channels) +
                        " \"source_properties=\\\"device.description='" + description + "'\\\"\"");
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

inline std::string fifo_of(const std::string& source) { return scratch_dir() + "/" + source + ".fifo"; }

// Unloads every module-pipe-source (the default microphone vmic among them).
inline void unload_pipe_sources() { run("pactl unload-module module-pipe-source"); }

// Feeds a FIFO with frames in real time, 10 ms at a time: what queue() added, then silence.
class FifoWriter {
 public:
  FifoWriter(const std::string& fifo, unsigned rate, unsigned channels, std::size_t sample_bytes)
      : frame_bytes_(channels * sample_bytes), block_frames_(rate / 100) {
    ::signal(SIGPIPE, SIG_IGN);  // the source may be unloaded under the writer
    fd_ = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    thread_ = std::thread([this] { loop(); });
  }
  ~FifoWriter() {
    done_ = true;
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  template <typename T>
  void queue(const std::vector<T>& samples) {
    std::lock_guard lock(mutex_);
    const auto* p = reinterpret_cast<const unsigned char*>(samples.data());
    pending_.insert(pending_.end(), p, p + samples.size() * sizeof(T));
  }
  bool drained() {
    std::lock_guard lock(mutex_);
    return pending_.empty();
  }

 private:
  void loop() {
    auto next = std::chrono::steady_clock::now();
    const std::size_t block = block_frames_ * frame_bytes_;
    while (!done_) {
      std::vector<unsigned char> out(block, 0);
      {
        std::lock_guard lock(mutex_);
        const std::size_t n = std::min(block, pending_.size());
        if (n > 0) std::memcpy(out.data(), pending_.data(), n);
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
      }
      if (fd_ >= 0 && ::write(fd_, out.data(), out.size()) < 0) return;
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
    }
  }

  int fd_ = -1;
  std::size_t frame_bytes_;
  std::size_t block_frames_;
  std::mutex mutex_;
  std::vector<unsigned char> pending_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace sayo::audio::test
