/*
 * Gives blocking access to the desktop portals while the bus work itself runs on one thread around
 * a shared Core. The blocking calls follow one pattern: make a Waiter, post a closure to the
 * portal thread, then wait on the future a little longer than the call's own limit. open() comes
 * first, since it starts the thread and waits for the connection, whose unique name the handle
 * paths are built from. Subscriptions hold the core weakly and post their own removal. The
 * destructor posts the shutdown that ends the thread's loop.
 */
#include "display/portal.hpp"

#include <future>
#include <random>
#include <thread>
#include <utility>

#include "display/portal_core.hpp"
#include "runtime/task.hpp"

namespace sayo::display {

// Meant for a response that was not granted: code 0 also gives the second text, so check granted()
// first.
std::string_view response_text(std::uint32_t code) {
  return code == 1 ? "cancelled by the user" : "ended by the desktop";
}

// ---- Portal ----

Portal::Portal(std::shared_ptr<Core> core) : core_(std::move(core)) {}

// The portal thread reports success or failure through one Waiter. A failure after the thread has
// started must also end that thread, since it stays in its loop, even without a bus, until a
// posted shutdown quits it.
std::expected<std::shared_ptr<Portal>, std::string> Portal::open(Millis limit, std::string address) {
  auto core = std::make_shared<Core>();
  core->address = std::move(address);
  auto connected = std::make_shared<Waiter<std::monostate>>();
  auto future = connected->promise.get_future();
  // The thread holds the core until its loop ends.
  auto thread = rt::spawn_joinable_thread("sayo-portal", [core, connected] { core->run(connected); });
  if (!thread) return std::unexpected("cannot start the portal thread: " + thread.error());
  auto stop = [&] {
    // The bare pointer stays valid: the thread's closure owns the core, and the loop that runs
    // this work does not end before shutdown().
    core->post([c = core.get()] { c->shutdown(); });
  };
  if (future.wait_for(limit) != std::future_status::ready) {
    stop();
    thread->detach();  // it may be stuck finding the bus; it ends on its own
    return std::unexpected("cannot connect to the session bus within " + duration_text(limit));
  }
  if (auto ok = future.get(); !ok) {
    stop();
    // The thread has answered, so it is in its loop or about to enter it, and the posted shutdown
    // will let the join return.
    thread->join();
    return std::unexpected(ok.error());
  }
  // The constructor is private, so std::make_shared cannot reach it.
  auto portal = std::shared_ptr<Portal>(new Portal(core));
  portal->thread_ = std::move(*thread);
  return portal;
}

// The shutdown is posted before the join because nothing else quits the loop. On the portal thread
// itself post() runs it at once, and the thread is detached because it cannot join itself; its
// closure keeps the core alive until run() returns.
Portal::~Portal() {
  core_->post([c = core_.get()] { c->shutdown(); });
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();  // dropped by one of its own handlers
    else thread_.join();
  }
}

// The closure owns its strings and arguments because the caller may time out and return before the
// portal thread runs it. The shared waiter outlives the caller in the same way, so a late reply
// lands in a promise nobody reads.
std::expected<GVariantPtr, CallError> Portal::call(std::string_view path, std::string_view interface,
                                                   std::string_view method, GVariant* params, Millis limit) {
  auto args = take_variant(params);
  const std::string what = std::string(short_name(interface)) + "." + std::string(method);
  // Waiting here would block the very thread that has to deliver the reply.
  if (core_->on_thread()) return std::unexpected(CallError{what + ": called on the portal thread"});
  auto waiter = std::make_shared<Waiter<GVariantPtr, CallError>>();
  auto future = waiter->promise.get_future();
  core_->post([c = core_.get(), waiter, path = std::string(path), interface = std::string(interface),
               method = std::string(method), args = std::move(args), what, limit]() mutable {
    if (!c->bus) return waiter->answer(std::unexpected(CallError{std::string(kClosed)}));
    // No reply type is given, so a reply of any shape is passed on and its reader must check it.
    // The CallJob is released to GDBus and taken back in on_call_reply().
    g_dbus_connection_call(c->bus.get(), kPortalName, path.c_str(), interface.c_str(), method.c_str(),
                           args.get(), nullptr, G_DBUS_CALL_FLAGS_NONE, timeout_ms(limit), c->cancel.get(),
                           Core::on_call_reply, std::make_unique<Core::CallJob>(Core::CallJob{waiter, what, limit}).release());
  });
  // The grace lets the portal thread report its own, more exact error first: with a limit of 5000
  // ms the caller waits up to 6000 ms.
  if (future.wait_for(limit + kGrace) != std::future_status::ready) {
    return std::unexpected(CallError{timeout_text(what, limit)});
  }
  return future.get();
}

std::expected<std::uint32_t, std::string> Portal::version(std::string_view interface, Millis limit) {
  auto reply = call(kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", std::string(interface).c_str(), "version"), limit);
  if (!reply) return std::unexpected(reply.error().text);
  GVariant* boxed = nullptr;
  // The property comes wrapped in a variant; unpacking it yields a reference of its own, which the
  // GVariantPtr drops.
  g_variant_get(reply->get(), "(v)", &boxed);
  GVariantPtr value(boxed);
  if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) {
    return std::unexpected(std::string(short_name(interface)) + ": the portal's version is not a number");
  }
  return g_variant_get_uint32(value.get());
}

// Unlike call(), success here is the Response signal and not the method's reply, so the core
// tracks the request by an id until one of its callbacks finishes it.
std::expected<PortalResponse, std::string> Portal::request(std::string_view interface, std::string_view method,
                                                           GVariant* leading, GVariant* options, Millis limit) {
  auto lead = take_variant(leading);
  auto opts = take_variant(options);
  const std::string what = std::string(short_name(interface)) + "." + std::string(method);
  if (core_->on_thread()) return std::unexpected(what + ": called on the portal thread");
  auto waiter = std::make_shared<Waiter<PortalResponse>>();
  auto future = waiter->promise.get_future();
  core_->post([c = core_.get(), waiter, interface = std::string(interface), method = std::string(method),
               lead = std::move(lead), opts = std::move(opts), limit]() mutable {
    c->start_request(waiter, interface, method, std::move(lead), std::move(opts), limit);
  });
  if (future.wait_for(limit + kGrace) != std::future_status::ready) return std::unexpected(timeout_text(what, limit));
  return future.get();
}

void Portal::close_session(std::string_view session_handle) {
  core_->post([c = core_.get(), path = std::string(session_handle)] {
    if (!c->bus) return;
    // Nobody waits for the reply, so there is no callback; -1 takes GDBus's default time limit.
    g_dbus_connection_call(c->bus.get(), kPortalName, path.c_str(), kSessionInterface, "Close", nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  });
}

Portal::Subscription Portal::subscribe(std::string_view interface, std::string_view member, SignalHandler handler) {
  return core_->add_subscription(kPortalName, std::string(interface), std::string(member), {}, std::move(handler),
                                 core_);
}

Portal::Subscription Portal::watch_owner(std::function<void(bool present)> handler) {
  auto on_change = [handler = std::move(handler)](std::string_view, GVariant* params) {
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(sss)"))) return;
    const char* old_owner = nullptr;
    const char* new_owner = nullptr;
    // The & formats borrow the strings from params, so they are not freed and last only as long as
    // params. The null skips the name, which the subscription already filters on.
    g_variant_get(params, "(&s&s&s)", nullptr, &old_owner, &new_owner);
    // An empty owner means that nobody holds the name. A direct handover from ":1.5" to ":1.9"
    // calls the handler twice, false and then true, so the loss is heard before the new portal.
    if (*old_owner) handler(false);
    if (*new_owner) handler(true);
  };
  return core_->add_subscription("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", kPortalName,
                                 std::move(on_change), core_);
}

// With the unique name ":1.42" and the token "abc" the path ends in "/session/1_42/abc".
std::string Portal::session_handle(std::string_view token) const {
  return std::string("/org/freedesktop/portal/desktop/session/") + escape_sender(core_->unique_name) + "/" +
         std::string(token);
}

std::string Portal::request_path(std::string_view token) const { return core_->request_path(token); }

const std::string& Portal::bus_address() const { return core_->address; }

// Two 32-bit draws fill the value, printed with leading zeros: 255 gives "sayo_00000000000000ff".
// That is 5 + 16 characters and a terminator, 22 of the 24 bytes.
std::string Portal::new_token() {
  std::random_device random;
  const std::uint64_t value = (static_cast<std::uint64_t>(random()) << 32) | random();
  char text[24];
  std::snprintf(text, sizeof text, "sayo_%016llx", static_cast<unsigned long long>(value));
  return text;
}

// ---- Subscription ----

Portal::Subscription::Subscription(Subscription&& other) noexcept
    : core_(std::move(other.core_)), id_(std::exchange(other.id_, 0)) {}

// Ends the subscription held so far before taking the other one, which is left with id 0 so that
// its destructor posts nothing.
Portal::Subscription& Portal::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    reset();
    core_ = std::move(other.core_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

Portal::Subscription::~Subscription() { reset(); }

// Id 0 means nothing is held. The weak pointer lets a Subscription outlive the portal: with the
// core gone there is nothing left to end. The closure carries a bare pointer, since a shared one
// queued in the core's own context could keep the core alive in a cycle.
void Portal::Subscription::reset() {
  if (id_ == 0) return;
  if (auto core = core_.lock()) core->post([c = core.get(), id = id_] { c->unsubscribe(id); });
  id_ = 0;
  core_.reset();
}

}  // namespace sayo::display
