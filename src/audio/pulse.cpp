/*
 * Turns PulseAudio's callback-driven client API into blocking calls. Connection::open starts the
 * loop thread and waits for the context to become ready; each query then takes the lock, starts an
 * operation and sleeps in wait() while callbacks on the loop thread fill a query object on the
 * caller's stack and signal. The two threads can share plain fields because the loop holds that
 * same lock while it dispatches callbacks, and wait() gives it up only while sleeping.
 */
#include "audio/pulse.hpp"

#include <utility>

namespace sayo::audio::pulse {
namespace {

struct ProplistDeleter {
  void operator()(pa_proplist* p) const noexcept { pa_proplist_free(p); }
};

std::unexpected<std::string> fail(std::string what, std::string why) {
  return std::unexpected(std::move(what) + ": " + std::move(why));
}

// Copies what is kept, because PulseAudio's struct is valid only during the callback.
SourceInfo to_source(const pa_source_info& i) {
  SourceInfo s;
  s.name = i.name ? i.name : "";
  if (i.description) s.description = i.description;
  s.spec = i.sample_spec;
  s.channel_map = i.channel_map;
  s.monitor = i.monitor_of_sink != PA_INVALID_INDEX;
  return s;
}

// Collects the answers of one source query; lives on the caller's stack until the
// operation is done or cancelled.
struct SourceQuery {
  Connection* connection;
  std::vector<SourceInfo> found;
  bool failed = false;
};

// Runs with eol 0 for a source, then with a positive eol at the end of the list or a negative one
// on an error. No exception may leave it, as it is noexcept and called from C, so a failed copy
// becomes the failed flag.
void on_source(pa_context*, const pa_source_info* info, int eol, void* data) noexcept {
  auto* query = static_cast<SourceQuery*>(data);
  if (eol < 0) query->failed = true;
  if (eol == 0 && info) {
    try {
      query->found.push_back(to_source(*info));
    } catch (...) {
      query->failed = true;
    }
  }
  query->connection->signal();
}

}  // namespace

// Wakes open() on the way to READY, and also a later request, whose wait then sees through
// context_ok() that the context has failed.
void Connection::on_context_state(pa_context*, void* self) noexcept { static_cast<Connection*>(self)->signal(); }

std::expected<std::unique_ptr<Connection>, std::string> Connection::open(std::chrono::milliseconds timeout) {
  std::unique_ptr<Connection> c(new Connection);
  c->loop_.reset(pa_threaded_mainloop_new());
  if (!c->loop_) return std::unexpected(std::string("create the PulseAudio main loop"));
  pa_threaded_mainloop_set_name(c->loop_.get(), "sayo-pulse");
  const std::unique_ptr<pa_proplist, ProplistDeleter> props(pa_proplist_new());
  pa_proplist_sets(props.get(), PA_PROP_APPLICATION_NAME, "Sayo");
  pa_proplist_sets(props.get(), PA_PROP_APPLICATION_ID, "app.sayo.desktop");
  c->context_.reset(pa_context_new_with_proplist(pa_threaded_mainloop_get_api(c->loop_.get()), "Sayo", props.get()));
  if (!c->context_) return std::unexpected(std::string("create the PulseAudio context"));
  pa_context_set_state_callback(c->context_.get(), &Connection::on_context_state, c.get());
  if (pa_threaded_mainloop_start(c->loop_.get()) < 0) {
    return std::unexpected(std::string("start the PulseAudio main loop"));
  }
  // Tells the destructor there is a thread to stop; the error returns above leave it false, so
  // locking and stopping are skipped.
  c->started_ = true;

  // Declared after c, so an early return releases the lock before c is destroyed: the loop must
  // not be stopped by a thread that holds it.
  Lock lock(*c);
  pa_context* ctx = c->context_.get();
  if (pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return fail("connect to the sound server", c->last_error());
  }
  const bool ready = c->wait(lock, [ctx] { return pa_context_get_state(ctx) == PA_CONTEXT_READY; }, timeout);
  if (!ready) {
    return fail("connect to the sound server", c->context_ok() ? std::string("timed out") : c->last_error());
  }
  return c;
}

Connection::~Connection() {
  if (!loop_) return;
  if (started_) {
    // Teardown order: under the lock drop the callback and the context, then stop the loop.
    {
      Lock lock(*this);
      if (context_) {
        // Disconnecting changes the state, which would otherwise call back into an object being
        // destroyed.
        pa_context_set_state_callback(context_.get(), nullptr, nullptr);
        pa_context_disconnect(context_.get());
        context_.reset();
      }
    }
    pa_threaded_mainloop_stop(loop_.get());
  }
  // Still set here only if the loop never started; the context uses the loop's API, so it goes
  // first.
  context_.reset();
  loop_.reset();
}

bool Connection::context_ok() const {
  const pa_context_state_t state = pa_context_get_state(context_.get());
  return state != PA_CONTEXT_FAILED && state != PA_CONTEXT_TERMINATED;
}

std::string Connection::last_error() { return pa_strerror(pa_context_errno(context_.get())); }

bool Connection::wait(Lock&, const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  if (done()) return true;
  struct Timer {
    Connection* self;
    bool fired = false;
  } timer{this};
  auto on_timer = [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) noexcept {
    auto* t = static_cast<Timer*>(data);
    t->fired = true;
    t->self->signal();
  };
  // The timer takes an absolute time on PulseAudio's clock: 3000 ms becomes now plus 3000000
  // microseconds.
  const auto usec = static_cast<pa_usec_t>(std::chrono::duration_cast<std::chrono::microseconds>(timeout).count());
  pa_time_event* event = pa_context_rttime_new(context_.get(), pa_rtclock_now() + usec, on_timer, &timer);
  while (!done() && !timer.fired && context_ok()) pa_threaded_mainloop_wait(loop_.get());
  // Asked once more, so an answer that arrived together with the timer still counts.
  const bool ok = done();
  // The event points at timer on this stack frame, so it must be gone before returning.
  if (event) pa_threaded_mainloop_get_api(loop_.get())->time_free(event);
  return ok;
}

namespace {
// Waits for an operation; a late answer can no longer reach the caller's stack once it is
// cancelled.
bool finish(Connection& c, Connection::Lock& lock, pa_operation* raw) {
  if (!raw) return false;
  OperationPtr op(raw);
  // A cancelled operation also stops RUNNING, as when the context dies, hence the separate check
  // for DONE below.
  const bool done = c.wait(lock, [&] { return pa_operation_get_state(op.get()) != PA_OPERATION_RUNNING; });
  if (!done) pa_operation_cancel(op.get());
  return done && pa_operation_get_state(op.get()) == PA_OPERATION_DONE;
}
}  // namespace

std::expected<std::optional<std::string>, std::string> Connection::default_source_name() {
  struct Query {
    Connection* connection;
    std::optional<std::string> name;
  } query{this, std::nullopt};
  auto on_info = [](pa_context*, const pa_server_info* info, void* data) noexcept {
    auto* q = static_cast<Query*>(data);
    try {
      // A null or empty name leaves nullopt, which is returned as a success without a default
      // source.
      if (info && info->default_source_name && *info->default_source_name) q->name = info->default_source_name;
    } catch (...) {
    }
    q->connection->signal();
  };
  Lock lock(*this);
  if (!finish(*this, lock, pa_context_get_server_info(context_.get(), on_info, &query))) {
    return fail("server info", context_ok() ? std::string("timed out") : last_error());
  }
  return query.name;
}

std::expected<std::vector<SourceInfo>, std::string> Connection::sources() {
  SourceQuery query{this, {}};
  Lock lock(*this);
  // The flag is checked besides the operation, so a list that lost an entry is not returned as
  // complete.
  if (!finish(*this, lock, pa_context_get_source_info_list(context_.get(), on_source, &query)) || query.failed) {
    return fail("list sources", context_ok() ? std::string("timed out") : last_error());
  }
  return std::move(query.found);
}

std::expected<SourceInfo, std::string> Connection::source(const std::string& name) {
  SourceQuery query{this, {}};
  Lock lock(*this);
  // A name the server does not know arrives as a negative eol, which sets failed and leaves found
  // empty.
  if (!finish(*this, lock, pa_context_get_source_info_by_name(context_.get(), name.c_str(), on_source, &query)) ||
      query.failed || query.found.empty()) {
    return fail("source " + name, context_ok() ? std::string("not found") : last_error());
  }
  return std::move(query.found.front());
}

}  // namespace sayo::audio::pulse
