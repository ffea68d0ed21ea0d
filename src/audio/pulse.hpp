// PulseAudio client plumbing shared by the capture and the device list (works on PipeWire's
// pulse server too). A Connection is a threaded main loop with its context: the loop's own
// thread runs every PulseAudio callback, and one other thread at a time drives the connection
// through Lock. Nothing here logs; errors are short texts.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pulse/pulseaudio.h>

namespace sayo::audio::pulse {

struct MainloopDeleter {
  void operator()(pa_threaded_mainloop* m) const noexcept { pa_threaded_mainloop_free(m); }
};
struct ContextDeleter {
  void operator()(pa_context* c) const noexcept { pa_context_unref(c); }
};
struct StreamDeleter {
  void operator()(pa_stream* s) const noexcept { pa_stream_unref(s); }
};
struct OperationDeleter {
  void operator()(pa_operation* o) const noexcept { pa_operation_unref(o); }
};
using MainloopPtr = std::unique_ptr<pa_threaded_mainloop, MainloopDeleter>;
using ContextPtr = std::unique_ptr<pa_context, ContextDeleter>;
using StreamPtr = std::unique_ptr<pa_stream, StreamDeleter>;
using OperationPtr = std::unique_ptr<pa_operation, OperationDeleter>;

// One source as the server describes it.
struct SourceInfo {
  std::string name;                        // the server's own name ("alsa_input.pci-...")
  std::optional<std::string> description;  // the human-readable name, when the server has one
  pa_sample_spec spec{};
  pa_channel_map channel_map{};
  bool monitor = false;  // the monitor of a sink: plays back output, not an input device
};

// How long one request to the server may take before it counts as failed.
inline constexpr std::chrono::milliseconds kRequestTimeout{3000};

class Connection {
 public:
  // Connects to the session's server (never spawning one) within `timeout`.
  static std::expected<std::unique_ptr<Connection>, std::string> open(
      std::chrono::milliseconds timeout = kRequestTimeout);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Holds the main loop's lock: PulseAudio objects of this connection are touched only under it.
  class Lock {
   public:
    explicit Lock(Connection& c) : loop_(c.loop_.get()) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  // With the lock held: waits until `done` answers true, the context fails, or `timeout`
  // passes. False unless `done` became true. Callbacks wake the wait through signal().
  bool wait(Lock&, const std::function<bool()>& done, std::chrono::milliseconds timeout = kRequestTimeout);
  // From a callback (loop thread): wakes wait().
  void signal() noexcept { pa_threaded_mainloop_signal(loop_.get(), 0); }

  pa_context* context() const { return context_.get(); }
  bool context_ok() const;   // lock held
  std::string last_error();  // lock held: the context's error text

  // Each takes the lock itself. The default source's name; none when the server has none.
  std::expected<std::optional<std::string>, std::string> default_source_name();
  // Every source, in the server's order.
  std::expected<std::vector<SourceInfo>, std::string> sources();
  std::expected<SourceInfo, std::string> source(const std::string& name);

 private:
  Connection() = default;
  static void on_context_state(pa_context* c, void* self) noexcept;
  MainloopPtr loop_;
  ContextPtr context_;
  bool started_ = false;
};

// Input devices among the sources: not monitors, and with a description to show.
std::vector<const SourceInfo*> inputs(const std::vector<SourceInfo>& sources);
// "<description> (<source name>)": always unique.
std::string qualified_name(const SourceInfo& source);
// The description, qualified when another of `inputs` has the same one.
std::string shown_name(const SourceInfo& source, const std::vector<const SourceInfo*>& inputs);
// The input a stored `input_device` value names: its source name, its shown or qualified
// name, or (a value saved while the description was unique) the first with that description.
const SourceInfo* find_input(const std::vector<SourceInfo>& sources, const std::string& wanted);

}  // namespace sayo::audio::pulse
