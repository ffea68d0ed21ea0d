// Internal to the display module: what a Portal is made of, its thread's state and callbacks
// (portal.cpp has the public members). Included by portal.cpp only. Everything here runs on the
// portal thread unless its comment says otherwise.
#pragma once

#include <atomic>
#include <cstdio>
#include <future>
#include <map>
#include <random>
#include <thread>
#include <utility>
#include <variant>

#include "display/portal.hpp"
#include "log/log.hpp"

namespace sayo::display {
namespace portal_detail {

using Clock = std::chrono::steady_clock;

constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
// How much longer than a call's own limit its caller waits for the portal thread to answer.
constexpr Millis kGrace{1000};
// The error both for work that finds the bus gone and for calls that shutdown() cuts short.
constexpr std::string_view kClosed = "the portal connection is closed";

// Requests fail with plain text and plain calls with a CallError, hence the second parameter.
template <typename T, typename E = std::string>
using Answer = std::expected<T, E>;

// One caller's answer, set once from the portal thread (or the shutdown).
template <typename T, typename E = std::string>
struct Waiter {
  std::promise<Answer<T, E>> promise;
  std::atomic<bool> answered{false};
  // More than one path can try to end the same call. The exchange lets the first through and drops
  // the rest, as a second set_value() would throw std::future_error.
  void answer(Answer<T, E> value) {
    if (!answered.exchange(true)) promise.set_value(std::move(value));
  }
};

// ":1.42" -> "1_42", as the portals write the sender into Request and Session paths.
std::string escape_sender(std::string_view unique) {
  std::string out;
  for (char c : unique) {
    if (c == ':') continue;
    out += c == '.' ? '_' : c;
  }
  return out;
}

// "org.freedesktop.portal.GlobalShortcuts" -> "GlobalShortcuts".
std::string_view short_name(std::string_view interface) {
  const auto dot = interface.rfind('.');
  // A name without a dot is returned whole. The view points into the argument's text and must not
  // outlive it.
  return dot == std::string_view::npos ? interface : interface.substr(dot + 1);
}

// Whole seconds are shown as such: 5000 gives "5 s", 1500 gives "1500 ms".
std::string duration_text(Millis limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

std::string timeout_text(std::string_view what, Millis limit) {
  return "the desktop portal did not answer " + std::string(what) + " within " + duration_text(limit);
}

// A timeout noticed by GDBus gets the same words as one noticed by the request timer or the
// waiting caller, so the text does not depend on which clock ran out first.
std::string call_error_text(std::string_view what, const GError* error, Millis limit) {
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return timeout_text(what, limit);
  return std::string(what) + ": " + dbus_error_text(error);
}

// Keeps the limit above zero and within gint. GDBus takes -1 as its default limit, so zero and
// negative values become 1 ms; anything larger than G_MAXINT becomes G_MAXINT, which GDBus takes
// as no time limit.
gint timeout_ms(Millis limit) {
  return static_cast<gint>(std::min<Millis::rep>(std::max<Millis::rep>(limit.count(), 1), G_MAXINT));
}

// Exceptions stop here because they must not unwind through GLib's C frames. G_SOURCE_REMOVE makes
// the work run just once.
template <typename F>
gboolean run_posted(gpointer data) noexcept {
  try {
    (*static_cast<F*>(data))();
  } catch (const std::exception& e) {
    log::error(kLogTarget, "portal work failed", {{"err", e.what()}});
  } catch (...) {
    log::error(kLogTarget, "portal work failed");
  }
  return G_SOURCE_REMOVE;
}

// GLib calls this when it drops the work, even if the work never ran, so the closure and what it
// captured are freed either way.
template <typename F>
void free_posted(gpointer data) noexcept {
  std::unique_ptr<F> owned(static_cast<F*>(data));
}

}  // namespace portal_detail

using namespace portal_detail;

// The state a Portal shares with its thread. Other threads use only the atomics, the two strings
// once they are fixed, and the context through post(); the maps and the bus need no lock because
// they stay on the portal thread. That thread's closure owns the core, which is why callbacks can
// carry bare pointers to it.
struct Portal::Core {
  // A context of its own keeps portal callbacks out of the GTK main loop. The loop below is built
  // from it, so it must be declared first.
  GMainContextPtr context{g_main_context_new()};
  GMainLoopPtr loop{g_main_loop_new(context.get(), FALSE)};
  std::atomic<std::thread::id> thread_id{};
  std::string unique_name;  // written on the portal thread before open() returns; read-only after
  std::string address;      // the bus asked for; empty: the session bus
  // Atomic because add_subscription() draws ids on the caller's thread and start_request() on the
  // portal thread. Starts at 1, as 0 marks an empty Subscription.
  std::atomic<std::uint64_t> next_id{1};

  // ---- the portal thread only ----
  display::GObjectPtr<GDBusConnection> bus;
  // Connecting, requests and plain calls share this one object, so a single cancel in shutdown()
  // ends them together.
  display::GObjectPtr<GCancellable> cancel{g_cancellable_new()};

  // A request that waits for its Response, from start_request() until finish() or shutdown() takes
  // it out of `calls`.
  struct Call {
    std::shared_ptr<Waiter<PortalResponse>> waiter;
    std::string what;  // "GlobalShortcuts.BindShortcuts"
    std::string path;  // the Request object's path
    guint subscription = 0;
    GSourcePtr timer;
    Clock::time_point started;
    Millis limit{0};
  };
  // Callbacks look their id up here instead of keeping a pointer to the Call; a missing id tells a
  // late one that the request has already ended.
  std::map<std::uint64_t, Call> calls;

  struct Sub {
    guint subscription = 0;
    SignalHandler handler;
  };
  std::map<std::uint64_t, Sub> subs;

  // What a C callback carries: the core (alive while its thread runs) and an id to look up.
  struct Ref {
    Core* core;
    std::uint64_t id;
  };

  // Until run() stores the id this compares with a default id, which equals no running thread, so
  // the answer is false.
  bool on_thread() const { return thread_id.load() == std::this_thread::get_id(); }

  // Runs `fn` on the portal thread (at once when called there).
  template <typename F>
  void post(F fn) {
    // release() hands the closure to GLib and free_posted() takes it back. Work posted from
    // another thread before the loop runs stays queued in the context until then.
    auto heap = std::make_unique<F>(std::move(fn));
    g_main_context_invoke_full(context.get(), G_PRIORITY_DEFAULT, &run_posted<F>, heap.release(), &free_posted<F>);
  }

  std::string request_path(std::string_view token) const {
    return std::string("/org/freedesktop/portal/desktop/request/") + escape_sender(unique_name) + "/" +
           std::string(token);
  }

  // ---- requests ----

  guint subscribe_response(const std::string& path, std::uint64_t id) {
    // Matching the portal's name and this exact path keeps the Responses of other requests away
    // from this id. The Ref belongs to the subscription, and GDBus frees it through free_ref()
    // once that has ended.
    return g_dbus_connection_signal_subscribe(
        bus.get(), kPortalName, kRequestInterface, "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        on_response, std::make_unique<Ref>(Ref{this, id}).release(), free_ref);
  }

  // Sets up the signal and the timer that can end the request, and only then sends it. Whichever
  // comes first of Response, failed reply and timer calls finish(); the later ones find no entry
  // for the id.
  void start_request(std::shared_ptr<Waiter<PortalResponse>> waiter, std::string interface, std::string method,
                     GVariantPtr leading, GVariantPtr options, Millis limit) {
    std::string what = std::string(short_name(interface)) + "." + method;
    if (!bus) return waiter->answer(std::unexpected(std::string(kClosed)));
    const std::uint64_t id = next_id++;
    const std::string token = Portal::new_token();
    Call& call = calls[id];
    call.waiter = std::move(waiter);
    call.what = what;
    call.path = request_path(token);
    call.started = Clock::now();
    call.limit = limit;
    // Before the call: the Response may come before the call's own reply.
    call.subscription = subscribe_response(call.path, id);
    // This limit covers the whole request, including a dialog that stays open after the method has
    // replied. The limit passed with the call below covers only that reply.
    call.timer.reset(g_timeout_source_new(static_cast<guint>(timeout_ms(limit))));
    g_source_set_callback(call.timer.get(), on_timeout, std::make_unique<Ref>(Ref{this, id}).release(), free_ref);
    g_source_attach(call.timer.get(), context.get());

    GVariantBuilder opts;
    g_variant_builder_init(&opts, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&opts, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    if (options) {
      GVariantIter iter;
      g_variant_iter_init(&iter, options.get());
      const char* key = nullptr;
      GVariant* value = nullptr;
      // "{&sv}" borrows the key but hands over a new reference to the value each round, so the
      // value is wrapped at once.
      while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
        GVariantPtr owned(value);
        // The portal must get the token that call.path was computed from, so a handle_token among
        // the caller's options is dropped.
        if (g_strcmp0(key, "handle_token") != 0) g_variant_builder_add(&opts, "{sv}", key, owned.get());
      }
    }
    GVariantBuilder params;
    g_variant_builder_init(&params, G_VARIANT_TYPE_TUPLE);
    if (leading) {
      // Unpacks the leading tuple so that the options become the last argument: a leading (os)
      // gives (osa{sv}), and none gives (a{sv}).
      for (gsize i = 0; i < g_variant_n_children(leading.get()); ++i) {
        GVariantPtr child(g_variant_get_child_value(leading.get(), i));
        g_variant_builder_add_value(&params, child.get());
      }
    }
    g_variant_builder_add_value(&params, g_variant_builder_end(&opts));
    // With the reply type given, GDBus turns a reply of any other type into an error, so
    // on_request_reply() reads the handle without a check. The call takes no free function for its
    // data, so that callback must free the Ref.
    g_dbus_connection_call(bus.get(), kPortalName, kPortalPath, interface.c_str(), method.c_str(),
                           g_variant_builder_end(&params), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
                           timeout_ms(limit), cancel.get(), on_request_reply,
                           std::make_unique<Ref>(Ref{this, id}).release());
  }

  void finish(std::uint64_t id, Answer<PortalResponse> result) {
    auto it = calls.find(id);
    if (it == calls.end()) return;
    // Taken out of the map before the waiter is answered, so another finish() for the same id does
    // nothing.
    Call call = std::move(it->second);
    calls.erase(it);
    if (call.subscription && bus) g_dbus_connection_signal_unsubscribe(bus.get(), call.subscription);
    // Stops a timer that has not fired. on_timeout() clears the pointer before it comes here, so
    // its own source is not destroyed while it runs.
    if (call.timer) g_source_destroy(call.timer.get());
    const auto elapsed = std::chrono::duration_cast<Millis>(Clock::now() - call.started).count();
    if (result) {
      log::debug(kLogTarget, "portal request answered",
                 {{"call", call.what}, {"response", result->code}, {"elapsed_ms", elapsed}});
    } else {
      log::debug(kLogTarget, "portal request failed", {{"call", call.what}, {"elapsed_ms", elapsed}});
    }
    call.waiter->answer(std::move(result));
  }

  static void free_ref(gpointer data) noexcept { std::unique_ptr<Ref> owned(static_cast<Ref*>(data)); }

  static void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                          gpointer data) noexcept {
    const auto* ref = static_cast<const Ref*>(data);
    // A Response of another shape is ignored, and the request goes on until something else ends
    // it, at the latest its timer.
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
    guint32 code = 0;
    GVariant* results = nullptr;
    // "@a{sv}" yields a reference the receiver owns, which the GVariantPtr below takes over.
    g_variant_get(params, "(u@a{sv})", &code, &results);
    ref->core->finish(ref->id, PortalResponse{code, GVariantPtr(results)});
  }

  static gboolean on_timeout(gpointer data) noexcept {
    const auto* ref = static_cast<const Ref*>(data);
    Core* core = ref->core;
    auto it = core->calls.find(ref->id);
    if (it == core->calls.end()) return G_SOURCE_REMOVE;
    // Copied because finish() erases the entry they live in. The path may be one the portal chose,
    // as on_request_reply() updates it.
    const std::string path = it->second.path;
    const std::string what = it->second.what;
    const Millis limit = it->second.limit;
    it->second.timer.reset();  // this source ends with this callback
    core->finish(ref->id, std::unexpected(timeout_text(what, limit)));
    // Ends a dialog the desktop may still show; nobody waits for it any more.
    if (core->bus) {
      g_dbus_connection_call(core->bus.get(), kPortalName, path.c_str(), kRequestInterface, "Close", nullptr, nullptr,
                             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }
    return G_SOURCE_REMOVE;
  }

  // A good reply does not answer the caller: it only confirms the Request's path, and the entry
  // stays until the Response or the timer. A failed one ends the request at once instead of
  // leaving the caller to wait for the timer.
  static void on_request_reply(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    std::unique_ptr<Ref> ref(static_cast<Ref*>(data));
    GErrorOut error;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    if (!reply && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // shutting down
    Core* core = ref->core;
    auto it = core->calls.find(ref->id);
    if (it == core->calls.end()) return;  // answered or timed out already
    if (!reply) {
      std::string text = call_error_text(it->second.what, error.get(), it->second.limit);
      core->finish(ref->id, std::unexpected(std::move(text)));
      return;
    }
    const char* handle = nullptr;
    // The handle is borrowed from `reply`, so the Call below stores a copy.
    g_variant_get(reply.get(), "(&o)", &handle);
    // Portals older than 0.9 choose the path themselves: listen there instead.
    if (handle && it->second.path != handle) {
      if (it->second.subscription) g_dbus_connection_signal_unsubscribe(core->bus.get(), it->second.subscription);
      it->second.path = handle;
      it->second.subscription = core->subscribe_response(it->second.path, ref->id);
    }
  }

  // ---- plain calls ----

  struct CallJob {
    std::shared_ptr<Waiter<GVariantPtr, CallError>> waiter;
    std::string what;
    Millis limit;
  };

  // Plain calls have no entry in `calls` and no timer: the job carries what they need, and GDBus
  // keeps the time limit. During a shutdown the cancelled error is what answers them, so this
  // callback must still get its turn after the loop has quit; run() sees to that.
  static void on_call_reply(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    std::unique_ptr<CallJob> job(static_cast<CallJob*>(data));
    GErrorOut error;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    if (reply) return job->waiter->answer(std::move(reply));
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      return job->waiter->answer(std::unexpected(CallError{std::string(kClosed)}));
    }
    CallError failed{call_error_text(job->what, error.get(), job->limit)};
    failed.refused = g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED);
    // The bus has two errors for this: the name is unknown and cannot be started, or nobody owns
    // it.
    failed.no_portal = g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                       g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
    job->waiter->answer(std::unexpected(std::move(failed)));
  }

  // ---- signals ----

  static void on_signal(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*, GVariant* params,
                        gpointer data) noexcept {
    const auto* ref = static_cast<const Ref*>(data);
    auto it = ref->core->subs.find(ref->id);
    // A subscription already removed from the map gets no more signals.
    if (it == ref->core->subs.end()) return;
    SignalHandler handler = it->second.handler;  // the handler may end its own subscription
    // An exception must not reach GDBus's C code. It is logged and the subscription stays in place
    // for the next signal.
    try {
      if (handler) handler(path ? path : "", params);
    } catch (const std::exception& e) {
      log::error(kLogTarget, "portal signal handler failed", {{"err", e.what()}});
    } catch (...) {
      log::error(kLogTarget, "portal signal handler failed");
    }
  }

  // A signal subscription on the portal thread; `arg0` empty for any.
  Portal::Subscription add_subscription(std::string sender, std::string interface, std::string member,
                                        std::string arg0, SignalHandler handler, const std::shared_ptr<Core>& self) {
    // The id is drawn on the caller's thread so that the Subscription can be returned without
    // waiting for the portal thread. If the bus is closed when the work runs, nothing is stored,
    // and dropping the Subscription later finds no entry.
    const std::uint64_t id = next_id++;
    post([c = this, id, sender = std::move(sender), interface = std::move(interface), member = std::move(member),
          arg0 = std::move(arg0), handler = std::move(handler)]() mutable {
      if (!c->bus) return;
      Sub& sub = c->subs[id];
      sub.handler = std::move(handler);
      // The null path matches any object, and a null arg0 turns off the filter on the signal's
      // first argument.
      sub.subscription = g_dbus_connection_signal_subscribe(
          c->bus.get(), sender.c_str(), interface.c_str(), member.c_str(), nullptr, arg0.empty() ? nullptr : arg0.c_str(),
          G_DBUS_SIGNAL_FLAGS_NONE, on_signal, std::make_unique<Ref>(Ref{c, id}).release(), free_ref);
    });
    return Portal::Subscription(self, id);
  }

  void unsubscribe(std::uint64_t id) {
    auto it = subs.find(id);
    // Covers an id that was never stored because the bus was closed, and one that shutdown() has
    // already cleared.
    if (it == subs.end()) return;
    if (it->second.subscription && bus) g_dbus_connection_signal_unsubscribe(bus.get(), it->second.subscription);
    subs.erase(it);
  }

  // ---- start and end ----

  struct ConnectJob {
    Core* core;
    std::shared_ptr<Waiter<std::monostate>> waiter;
  };

  static void on_connected(GObject*, GAsyncResult* result, gpointer data) noexcept {
    std::unique_ptr<ConnectJob> job(static_cast<ConnectJob*>(data));
    GErrorOut error;
    GDBusConnection* bus = g_dbus_connection_new_for_address_finish(result, error.out());
    // Also reached when shutdown() cancels the connecting; open() may have given up by then, and
    // the answer goes unread.
    if (!bus) {
      job->waiter->answer(std::unexpected("cannot connect to the session bus: " + dbus_error_text(error.get())));
      return;
    }
    Core* core = job->core;
    core->bus.reset(bus);
    // With exit-on-close set, GIO would end the whole program when the bus goes away.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    const char* unique = g_dbus_connection_get_unique_name(bus);
    // Must be written before the answer below: open() returns on that answer, and other threads
    // then read the name without a lock.
    core->unique_name = unique ? unique : "";
    job->waiter->answer(std::monostate{});
  }

  // The body of the portal thread: finds the bus, starts connecting, then serves the loop until
  // shutdown() quits it. When no bus is found the loop still runs, because open() then posts a
  // shutdown and joins.
  void run(std::shared_ptr<Waiter<std::monostate>> connected) {
    // GDBus delivers replies and signals to the thread-default context of the thread that asks for
    // them. Without this they would go to the global default context.
    g_main_context_push_thread_default(context.get());
    thread_id.store(std::this_thread::get_id());
    GErrorOut error;
    // This lookup may block, and posted work cannot run until it returns, which is why open()
    // detaches the thread on a timeout. A given address is duplicated so that the GCharPtr owns
    // the text in both cases.
    GCharPtr session(address.empty() ? g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancel.get(), error.out())
                                     : g_strdup(address.c_str()));
    if (!session) {
      connected->answer(std::unexpected("no session bus: " + dbus_error_text(error.get())));
    } else {
      // Opens a private connection instead of the shared one from g_bus_get(), so closing it
      // disturbs no other user of the bus. The message bus flag makes GDBus register with the bus,
      // which assigns the unique name.
      g_dbus_connection_new_for_address(
          session.get(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, cancel.get(), on_connected, std::make_unique<ConnectJob>(ConnectJob{this, connected}).release());
    }
    g_main_loop_run(loop.get());
    // Lets cancelled calls and dropped subscriptions free what their callbacks carry.
    for (int i = 0; i < 1000 && g_main_context_iteration(context.get(), FALSE); ++i) {
    }
    g_main_context_pop_thread_default(context.get());
  }

  // Requests are answered here directly, plain calls through the cancelled replies that the cancel
  // sets off. Unsubscribing needs the connection, so it comes before the bus is closed and reset.
  void shutdown() {
    g_cancellable_cancel(cancel.get());
    // The map is emptied first, so a callback that still arrives finds no entry and returns.
    auto pending = std::exchange(calls, {});
    for (auto& [id, call] : pending) {
      if (call.subscription && bus) g_dbus_connection_signal_unsubscribe(bus.get(), call.subscription);
      if (call.timer) g_source_destroy(call.timer.get());
      call.waiter->answer(std::unexpected(std::string(kClosed)));
    }
    for (auto& [id, sub] : std::exchange(subs, {})) {
      if (sub.subscription && bus) g_dbus_connection_signal_unsubscribe(bus.get(), sub.subscription);
    }
    // Closing the connection ends every portal session it opened.
    if (bus) g_dbus_connection_close(bus.get(), nullptr, nullptr, nullptr);
    // From here on posted work sees a null bus and either answers that the connection is closed or
    // does nothing.
    bus.reset();
    // run() then leaves the loop and goes on with a bounded number of iterations, in which the
    // cancelled calls get their callbacks.
    g_main_loop_quit(loop.get());
  }
};

}  // namespace sayo::display
