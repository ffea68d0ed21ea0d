#include "runtime/task.hpp"

#include <deque>

namespace sayo::rt {
namespace detail {
namespace {

// A pool whose workers are started on demand and leave after a spell of idleness, so a task
// that blocks its thread never starves the others.
class Pool {
 public:
  explicit Pool(std::string name) : name_(std::move(name)) {}

  void submit(std::function<void()> job) {
    bool start_worker;
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
      start_worker = idle_ < jobs_.size();
      if (start_worker) ++workers_;
    }
    if (start_worker) {
      try {
        std::thread([this] { work(); }).detach();
        return;
      } catch (const std::system_error&) {
        std::lock_guard lock(mutex_);
        --workers_;
        if (workers_ > 0) {
          ready_.notify_one();
          return;
        }
      }
      fatal("unable to start a runtime worker thread");
    }
    ready_.notify_one();
  }

 private:
  void work() {
    set_thread_name(name_);
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      bool got = ready_.wait_for(lock, std::chrono::seconds(10), [&] { return !jobs_.empty(); });
      --idle_;
      if (!got) {
        --workers_;
        return;
      }
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();  // the job runs its body under run_guarded
      lock.lock();
    }
  }

  std::string name_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::size_t idle_ = 0;
  std::size_t workers_ = 0;
};

// Leaked on purpose: workers may still run while static destructors do at exit.
Pool& async_pool() {
  static Pool* pool = new Pool("sayo-worker");
  return *pool;
}
Pool& blocking_pool() {
  static Pool* pool = new Pool("sayo-blocking");
  return *pool;
}

}  // namespace

void submit(PoolKind pool, std::function<void()> job) {
  (pool == PoolKind::async ? async_pool() : blocking_pool()).submit(std::move(job));
}

}  // namespace detail

std::expected<std::thread, std::string> spawn_joinable_thread(std::string name, std::function<void()> body) {
  try {
    return std::thread([name = std::move(name), body = std::move(body)] {
      set_thread_name(name);
      (void)run_guarded(body);
    });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<void, std::string> spawn_thread(std::string name, std::function<void()> body) {
  auto t = spawn_joinable_thread(std::move(name), std::move(body));
  if (!t) return std::unexpected(t.error());
  t->detach();
  return {};
}

}  // namespace sayo::rt
