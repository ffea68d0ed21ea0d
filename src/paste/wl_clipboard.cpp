#include "paste/wl_clipboard.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "log/log.hpp"
#include "paste/text_injector.hpp"
#include "paste/wayland.hpp"
#include "runtime/task.hpp"
#include "wayland/wlr-data-control-unstable-v1-client.h"

namespace sayo::paste {
namespace {

using namespace std::chrono_literals;
using Clock = WaylandClipboard::Clock;

constexpr auto kAnswerLimit = 2s;  // for the compositor to take a new clipboard content
constexpr auto kWriteLimit = 5s;   // for a reader to take what it asked for
constexpr const char* kNotTaken = "the compositor did not take the clipboard's new content in time";
constexpr const char* kNoAnswer = "the compositor did not answer the clipboard in time";
constexpr const char* kTypes[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "TEXT", "STRING"};

}  // namespace

struct WaylandClipboard::Core {
  // ---- shared with callers, under mutex ----
  std::mutex mutex;
  std::condition_variable changed;
  struct QueuedSet {
    std::shared_ptr<const std::string> text;  // null: count only reads from now on
    std::uint64_t generation = 0;
    WaylandClipboard::Done done;
  };
  std::deque<QueuedSet> queued;  // sets (and read counts) for the thread to start, in order
  std::uint64_t generation = 0;  // of the last content set
  std::uint64_t read_generation = 0;  // the newest content an application has read whole
  bool stopping = false;
  bool broken = false;
  bool ended = false;  // the thread has stopped taking sets; a new one is answered at once

  // ---- the clipboard thread only (and open(), before the thread starts) ----
  std::unique_ptr<wl::Connection> connection;
  wl::ProxyPtr<wl_seat, wl::destroy_proxy<wl_seat>> seat;
  wl::ProxyPtr<zwlr_data_control_manager_v1, zwlr_data_control_manager_v1_destroy> manager;
  wl::ProxyPtr<zwlr_data_control_device_v1, zwlr_data_control_device_v1_destroy> device;
  zwlr_data_control_offer_v1* selection_offer = nullptr;  // the current selection's offer, ours to destroy

  struct Source {
    zwlr_data_control_source_v1* proxy = nullptr;
    std::shared_ptr<const std::string> text;
    std::uint64_t generation = 0;
    Core* core = nullptr;
  };
  std::list<Source> sources;  // stable addresses: listeners point at them

  struct Writer {
    int fd = -1;
    std::shared_ptr<const std::string> text;
    std::size_t written = 0;
    std::uint64_t generation = 0;
    std::uint64_t order = 0;  // of the compositor's send events
    Clock::time_point deadline;
  };
  std::list<Writer> writers;
  std::uint64_t sends = 0;          // send events so far
  std::uint64_t counted_after = 0;  // only a read whose send came after this many counts
  std::uint64_t started = 0;        // the generation of the last content offered

  int wake = -1;  // eventfd: a command is queued or the thread should stop

  ~Core() {
    for (auto& w : writers) ::close(w.fd);
    for (auto& s : sources) zwlr_data_control_source_v1_destroy(s.proxy);
    if (selection_offer) zwlr_data_control_offer_v1_destroy(selection_offer);
    if (wake >= 0) ::close(wake);
  }

  void wake_up() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wake, &one, sizeof one);
  }

  // The thread stops taking sets: every set queued or waiting for the compositor is answered
  // with `why`, and so is every later one (set_async sees `ended`).
  void end(const std::string& why) {
    std::deque<QueuedSet> left;
    {
      std::lock_guard lock(mutex);
      ended = true;
      left.swap(queued);
      changed.notify_all();
    }
    for (auto& set : left) {
      if (set.done) set.done(std::unexpected(why));
    }
    for (auto& [id, set] : std::exchange(pending, {})) {
      if (set.done) set.done(std::unexpected(why));
    }
  }

  // ---- device events ----

  static void on_offer_type(void*, zwlr_data_control_offer_v1*, const char*) noexcept {}
  static constexpr zwlr_data_control_offer_v1_listener kOfferListener{on_offer_type};

  static void on_data_offer(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) noexcept {
    zwlr_data_control_offer_v1_add_listener(offer, &kOfferListener, nullptr);
  }
  static void on_selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) noexcept {
    auto* core = static_cast<Core*>(data);
    if (core->selection_offer && core->selection_offer != offer) zwlr_data_control_offer_v1_destroy(core->selection_offer);
    core->selection_offer = offer;
  }
  static void on_finished(void* data, zwlr_data_control_device_v1*) noexcept {
    auto* core = static_cast<Core*>(data);
    std::lock_guard lock(core->mutex);
    core->broken = true;
    core->changed.notify_all();
  }
  static void on_primary_selection(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) noexcept {
    if (offer) zwlr_data_control_offer_v1_destroy(offer);
  }
  static constexpr zwlr_data_control_device_v1_listener kDeviceListener{on_data_offer, on_selection, on_finished,
                                                                          on_primary_selection};

  // ---- source events ----

  static void on_send(void* data, zwlr_data_control_source_v1*, const char*, std::int32_t fd) noexcept {
    auto* source = static_cast<Source*>(data);
    try {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      Core* core = source->core;
      core->writers.push_back(
          Writer{fd, source->text, 0, source->generation, ++core->sends, Clock::now() + kWriteLimit});
    } catch (...) {
      ::close(fd);
    }
  }
  static void on_cancelled(void* data, zwlr_data_control_source_v1*) noexcept {
    auto* source = static_cast<Source*>(data);
    Core* core = source->core;
    zwlr_data_control_source_v1_destroy(source->proxy);
    core->sources.remove_if([source](const Source& s) { return &s == source; });
  }
  static constexpr zwlr_data_control_source_v1_listener kSourceListener{on_send, on_cancelled};

  // ---- the thread ----

  // Sets waiting for the compositor's answer, by id; answered by the sync callback or the time limit.
  struct PendingSet {
    WaylandClipboard::Done done;
    Clock::time_point deadline;
    bool counts_reads = false;  // a count_reads_from_now(), not a set
  };
  std::map<std::uint64_t, PendingSet> pending;  // by request id
  std::uint64_t requests = 0;
  struct SyncRef {
    Core* core;
    std::uint64_t id;
  };

  void answer(std::uint64_t id, std::expected<void, std::string> result) {
    auto it = pending.find(id);
    if (it == pending.end()) return;
    auto done = std::move(it->second.done);
    pending.erase(it);
    if (done) done(std::move(result));
  }

  // The compositor answered request `id`'s sync: every event it sent before is handled.
  void synced(std::uint64_t id) {
    if (auto it = pending.find(id); it != pending.end() && it->second.counts_reads) {
      // Reads begun so far no longer count, also those already done.
      counted_after = sends;
      std::lock_guard lock(mutex);
      if (started > 0) read_generation = std::min(read_generation, started - 1);
    }
    answer(id, {});
  }

  // Sends a sync for request `id`; `done` once the compositor answered it, or at the time limit.
  void sync_then_answer(WaylandClipboard::Done done, bool counts_reads) {
    const std::uint64_t id = ++requests;
    pending[id] = PendingSet{std::move(done), Clock::now() + kAnswerLimit, counts_reads};
    wl_callback* sync = wl_display_sync(connection->display());
    static constexpr wl_callback_listener kSynced{[](void* data, wl_callback* callback, std::uint32_t) noexcept {
      std::unique_ptr<SyncRef> ref(static_cast<SyncRef*>(data));
      wl_callback_destroy(callback);
      ref->core->synced(ref->id);
    }};
    wl_callback_add_listener(sync, &kSynced, std::make_unique<SyncRef>(SyncRef{this, id}).release());
  }

  // On the clipboard thread: offers `text` as the new selection; `done` once the compositor has it.
  void start_set(std::shared_ptr<const std::string> text, std::uint64_t gen, WaylandClipboard::Done done) {
    counted_after = 0;  // every read of a new content counts until told otherwise
    started = gen;
    Source& source = sources.emplace_back();
    source.proxy = zwlr_data_control_manager_v1_create_data_source(manager.get());
    source.text = std::move(text);
    source.generation = gen;
    source.core = this;
    zwlr_data_control_source_v1_add_listener(source.proxy, &kSourceListener, &source);
    for (const char* type : kTypes) zwlr_data_control_source_v1_offer(source.proxy, type);
    zwlr_data_control_device_v1_set_selection(device.get(), source.proxy);
    sync_then_answer(std::move(done), false);
  }

  // Fails the sets the compositor did not answer in time; the poll timeout until the next one.
  int expire_sets() {
    const auto now = Clock::now();
    int timeout = -1;
    for (auto it = pending.begin(); it != pending.end();) {
      if (now >= it->second.deadline) {
        const std::uint64_t id = it->first;
        const char* why = it->second.counts_reads ? kNoAnswer : kNotTaken;
        ++it;
        answer(id, std::unexpected(std::string(why)));
        continue;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(it->second.deadline - now).count() + 1;
      timeout = timeout < 0 ? static_cast<int>(left) : std::min(timeout, static_cast<int>(left));
      ++it;
    }
    return timeout;
  }

  // Writes what each reader still needs; a reader that has everything is let go once it has
  // emptied the pipe (or closed it), and its content counts as read.
  void serve_writers() {
    const auto now = Clock::now();
    for (auto it = writers.begin(); it != writers.end();) {
      Writer& w = *it;
      bool finished = false;
      bool read = false;
      while (w.written < w.text->size()) {
        const ssize_t n = ::write(w.fd, w.text->data() + w.written, w.text->size() - w.written);
        if (n > 0) {
          w.written += static_cast<std::size_t>(n);
        } else {
          if (n < 0 && errno == EAGAIN) break;
          finished = true;  // the reader went away
          break;
        }
      }
      if (!finished && w.written == w.text->size()) {
        int left = 0;
        pollfd fd{w.fd, 0, 0};
        const bool closed = ::poll(&fd, 1, 0) > 0 && (fd.revents & (POLLERR | POLLHUP));
        if (closed || (::ioctl(w.fd, FIONREAD, &left) == 0 && left == 0)) finished = read = true;
      }
      if (!finished && now >= w.deadline) finished = true;
      if (!finished) {
        ++it;
        continue;
      }
      ::close(w.fd);
      if (read && w.order > counted_after) {
        std::lock_guard lock(mutex);
        read_generation = std::max(read_generation, w.generation);
        changed.notify_all();
      }
      it = writers.erase(it);
    }
  }

  void run() {
    wl_display* display = connection->display();
    for (;;) {
      std::deque<QueuedSet> todo;
      bool stop = false;
      {
        std::lock_guard lock(mutex);
        stop = stopping;
        if (!stop) todo.swap(queued);
      }
      if (stop) return end("the clipboard was closed");
      for (auto& set : todo) {
        if (set.text) start_set(std::move(set.text), set.generation, std::move(set.done));
        else sync_then_answer(std::move(set.done), true);
      }
      serve_writers();
      while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
      wl_display_flush(display);
      std::vector<pollfd> fds{{wl_display_get_fd(display), POLLIN, 0}, {wake, POLLIN, 0}};
      for (const auto& w : writers) {
        fds.push_back({w.fd, static_cast<short>(w.written < w.text->size() ? POLLOUT : 0), 0});
      }
      // A reader emptying the pipe makes no event: look again soon while one is left.
      int timeout = expire_sets();
      if (!writers.empty()) timeout = timeout < 0 ? 5 : std::min(timeout, 5);
      ::poll(fds.data(), fds.size(), timeout);
      if (fds[0].revents & POLLIN) {
        if (wl_display_read_events(display) < 0) fail();
      } else {
        wl_display_cancel_read(display);
      }
      if (wl_display_dispatch_pending(display) < 0) fail();
      if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto n = ::read(wake, &count, sizeof count);
      }
      if (connection->broken()) {
        fail();
        // Nothing more will come: the thread ends, and what still waits is answered.
        return end("the compositor closed the clipboard connection");
      }
    }
  }

  void fail() {
    std::lock_guard lock(mutex);
    broken = true;
    changed.notify_all();
  }
};

std::expected<std::shared_ptr<WaylandClipboard>, std::string> WaylandClipboard::open(const std::string& display_name) {
  auto connection = wl::Connection::open(display_name);
  if (!connection) return std::unexpected(connection.error());
  auto core = std::make_shared<Core>();
  core->connection = std::move(*connection);
  if (!core->connection->find(zwlr_data_control_manager_v1_interface.name)) {
    return std::unexpected(std::string("the compositor does not offer the data-control protocol"));
  }
  core->seat.reset(static_cast<wl_seat*>(core->connection->bind(&wl_seat_interface, 1)));
  if (!core->seat) return std::unexpected(std::string("the compositor has no seat"));
  core->manager.reset(static_cast<zwlr_data_control_manager_v1*>(
      core->connection->bind(&zwlr_data_control_manager_v1_interface, 2)));
  core->device.reset(zwlr_data_control_manager_v1_get_data_device(core->manager.get(), core->seat.get()));
  zwlr_data_control_device_v1_add_listener(core->device.get(), &Core::kDeviceListener, core.get());
  if (!core->connection->roundtrip(Clock::now() + kAnswerLimit)) {
    return std::unexpected("the compositor refused the clipboard (" + core->connection->error_text() + ")");
  }
  core->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (core->wake < 0) return std::unexpected(std::string("cannot make an event file"));
  // The thread holds the core until it ends.
  auto thread = rt::spawn_thread("sayo-clipboard", [core] {
    // A reader may close its end before it has everything: that write fails with EPIPE, and the
    // SIGPIPE it raises stays blocked on this thread, whatever the process does with it.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    core->run();
  });
  if (!thread) return std::unexpected("cannot start the clipboard thread: " + thread.error());
  return std::shared_ptr<WaylandClipboard>(new WaylandClipboard(std::move(core)));
}

WaylandClipboard::WaylandClipboard(std::shared_ptr<Core> core) : core_(std::move(core)) {}

WaylandClipboard::~WaylandClipboard() {
  {
    std::lock_guard lock(core_->mutex);
    core_->stopping = true;
    core_->changed.notify_all();
  }
  core_->wake_up();
}

void WaylandClipboard::set_async(std::string text, Done done) {
  bool refused = false;
  {
    std::lock_guard lock(core_->mutex);
    refused = core_->broken || core_->ended;
    if (!refused) {
      const std::uint64_t gen = ++core_->generation;
      core_->queued.push_back({std::make_shared<const std::string>(std::move(text)), gen, std::move(done)});
    }
  }
  if (refused) {
    if (done) done(std::unexpected(std::string("the compositor closed the clipboard connection")));
    return;
  }
  core_->wake_up();
}

namespace {

// Queues a command through `queue` and waits for its answer.
std::expected<void, std::string> answered(const std::function<void(WaylandClipboard::Done)>& queue,
                                          const char* late) {
  auto answer = std::make_shared<std::promise<std::expected<void, std::string>>>();
  auto future = answer->get_future();
  queue([answer](std::expected<void, std::string> result) { answer->set_value(std::move(result)); });
  // The clipboard's thread answers within its own limit; this one only guards against a thread
  // that ended with the call still queued.
  if (future.wait_for(kAnswerLimit + 1s) != std::future_status::ready) {
    return std::unexpected(std::string(late));
  }
  return future.get();
}

}  // namespace

std::expected<void, std::string> WaylandClipboard::set(const std::string& text) {
  return answered([&](Done done) { set_async(text, std::move(done)); }, kNotTaken);
}

std::expected<void, std::string> WaylandClipboard::count_reads_from_now() {
  return answered([&](Done done) {
    bool refused = false;
    {
      std::lock_guard lock(core_->mutex);
      refused = core_->broken || core_->ended;
      if (!refused) core_->queued.push_back({nullptr, 0, done});
    }
    if (refused) return done(std::unexpected(std::string("the compositor closed the clipboard connection")));
    core_->wake_up();
  }, kNoAnswer);
}

std::uint64_t WaylandClipboard::contents_set() const {
  std::lock_guard lock(core_->mutex);
  return core_->generation;
}

bool WaylandClipboard::wait_for_read(Clock::time_point deadline) {
  std::unique_lock lock(core_->mutex);
  const std::uint64_t wanted = core_->generation;
  return core_->changed.wait_until(lock, deadline, [&] { return core_->read_generation >= wanted || core_->broken; }) &&
         core_->read_generation >= wanted;
}

}  // namespace sayo::paste
