/*
 * Opens a remote desktop session through the desktop portal on a private bus connection, then
 * sends key events without waiting for each reply. Opening runs three request-style calls in order
 * (CreateSession, SelectDevices, Start), each finished only when its Response signal arrives.
 * Sending keeps up to a given number of calls outstanding, counted up by the sender and down by
 * the reply callback. Everything is driven by iterating one GLib main context on the calling
 * thread, so the shared counters need no lock.
 */
#include "portal_send_ahead.hpp"

#include <gio/gio.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "display/glib_ptr.hpp"

namespace sayo::bench {
namespace {

using namespace std::chrono_literals;
using display::GErrorPtr;
using display::GMainContextPtr;
using display::GObjectPtr;
using display::GVariantPtr;
using Clock = std::chrono::steady_clock;

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr auto kLimit = 20s;

}  // namespace

// Owns the connection and the session. Reply callbacks hold a raw pointer to it, so it must stay
// at the same address while calls are in flight.
struct PortalSendAhead::Core {
  GMainContextPtr context{g_main_context_new()};
  GObjectPtr<GDBusConnection> bus;
  std::string session;
  // Key calls sent and not yet answered; failed and timed-out calls count as answered once their
  // callback runs.
  unsigned in_flight = 0;
  std::optional<std::string> error;  // of the first call that failed

  // The session is closed first because that call travels over the connection. Errors are ignored,
  // and an empty session means none was created.
  ~Core() {
    if (bus && !session.empty()) {
      g_dbus_connection_call_sync(bus.get(), kPortal, session.c_str(), "org.freedesktop.portal.Session", "Close",
                                  nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    }
    if (bus) g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  }

  // Runs `body` with this core's context as the thread's default, so replies and signals come
  // to it.
  template <typename Body>
  auto with_context(Body body) {
    // GDBus delivers replies and signals to the context that is the thread default when the call
    // or subscription is made, so both must happen inside body. The result is stored so that the
    // context can be popped before returning.
    g_main_context_push_thread_default(context.get());
    auto result = body();
    g_main_context_pop_thread_default(context.get());
    return result;
  }

  // The process id and a counter keep handles distinct: process 4242 gets sayo_bench_4242_1, then
  // sayo_bench_4242_2.
  std::string token() {
    static unsigned counter = 0;
    return "sayo_bench_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
  }

  // A request-style call: the `leading` arguments (a tuple, or null), then `options` with the
  // handle token added. The results dictionary of a granted Response.
  std::expected<GVariantPtr, std::string> request(const char* method, GVariant* leading, GVariantBuilder* options) {
    const std::string handle_token = token();
    // The request's object path is worked out in advance from the unique name: ":1.42" loses its
    // colon and becomes "1_42".
    std::string sender = g_dbus_connection_get_unique_name(bus.get()) + 1;
    for (char& c : sender) c = c == '.' ? '_' : c;
    const std::string path = std::string(kPath) + "/request/" + sender + "/" + handle_token;
    struct Answer {
      bool came = false;
      guint32 code = 2;
      GVariantPtr results;
    } answer;
    // Subscribed before the call is made, so a Response that arrives ahead of the method's own
    // reply is not missed.
    const guint subscription = g_dbus_connection_signal_subscribe(
        bus.get(), kPortal, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params, gpointer data) {
          auto* a = static_cast<Answer*>(data);
          GVariant* results = nullptr;
          g_variant_get(params, "(u@a{sv})", &a->code, &results);
          a->results.reset(results);
          a->came = true;
        },
        &answer, nullptr);
    g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(handle_token.c_str()));
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_TUPLE);
    // Unpacks the leading tuple so that its members and the options become arguments of one flat
    // tuple.
    if (leading) {
      GVariantIter iter;
      g_variant_iter_init(&iter, leading);
      while (GVariant* child = g_variant_iter_next_value(&iter)) {
        g_variant_builder_add_value(&args, child);
        g_variant_unref(child);
      }
      // The tuple arrives floating; sinking the reference and dropping it frees it, as args holds
      // its own references to the children.
      g_variant_unref(g_variant_ref_sink(leading));
    }
    g_variant_builder_add_value(&args, g_variant_builder_end(options));
    GError* raw = nullptr;
    GVariantPtr reply(g_dbus_connection_call_sync(bus.get(), kPortal, kPath, kRemoteDesktop, method,
                                                  g_variant_builder_end(&args), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  static_cast<int>(std::chrono::milliseconds(kLimit).count()), nullptr,
                                                  &raw));
    GErrorPtr error(raw);
    const auto deadline = Clock::now() + kLimit;
    // The iteration doesn't block, so the deadline is noticed even when nothing arrives. The
    // method's reply only shows that the request was accepted; the outcome comes with the signal.
    while (reply && !answer.came && Clock::now() < deadline) {
      if (!g_main_context_iteration(context.get(), FALSE)) std::this_thread::sleep_for(1ms);
    }
    // The callback writes to answer on this stack frame, so the subscription must not outlive the
    // function.
    g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
    if (!reply) return std::unexpected(std::string(method) + ": " + (error ? error->message : "failed"));
    if (!answer.came) return std::unexpected(std::string(method) + ": no answer");
    if (answer.code != 0) return std::unexpected(std::string(method) + " was refused");
    return std::move(answer.results);
  }

  std::expected<void, std::string> start() {
    GVariantBuilder create;
    g_variant_builder_init(&create, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&create, "{sv}", "session_handle_token", g_variant_new_string(token().c_str()));
    auto created = request("CreateSession", nullptr, &create);
    if (!created) return std::unexpected(created.error());
    // Borrowed from the results in created, so it is valid only as long as they are; session keeps
    // a copy.
    const char* handle = nullptr;
    if (!g_variant_lookup(created->get(), "session_handle", "&s", &handle)) {
      return std::unexpected(std::string("CreateSession gave no session"));
    }
    session = handle;
    GVariantBuilder devices;
    g_variant_builder_init(&devices, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&devices, "{sv}", "types", g_variant_new_uint32(1));
    if (auto selected = request("SelectDevices", g_variant_new("(o)", handle), &devices); !selected) {
      return std::unexpected(selected.error());
    }
    GVariantBuilder none;
    g_variant_builder_init(&none, G_VARIANT_TYPE_VARDICT);
    if (auto started = request("Start", g_variant_new("(os)", session.c_str(), ""), &none); !started) {
      return std::unexpected(started.error());
    }
    return {};
  }

  // Runs while send iterates the context. Only the first error is kept, since later ones often
  // follow from it.
  static void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
    auto* core = static_cast<Core*>(data);
    GError* raw = nullptr;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
    GErrorPtr error(raw);
    --core->in_flight;
    if (!reply && !core->error) core->error = error ? error->message : "a key call failed";
  }
};

std::expected<std::unique_ptr<PortalSendAhead>, std::string> PortalSendAhead::open() {
  auto core = std::make_unique<Core>();
  GError* raw = nullptr;
  display::GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  GErrorPtr error(raw);
  if (!address) return std::unexpected(std::string("no session bus"));
  auto started = core->with_context([&]() -> std::expected<void, std::string> {
    // A connection of its own, not the shared session bus, so the destructor can close it without
    // affecting other users.
    core->bus.reset(g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr));
    if (!core->bus) return std::unexpected(std::string("cannot connect to the session bus"));
    // KDE's backend ends sessions while it is still connecting to KWin: ask again for a while.
    std::expected<void, std::string> done;
    // Each attempt starts again from CreateSession. The pauses alone add up to 5 s (20 times 250
    // ms), on top of the time the requests take.
    for (int attempt = 0; attempt < 20; ++attempt) {
      done = core->start();
      if (done) break;
      std::this_thread::sleep_for(250ms);
    }
    return done;
  });
  if (!started) return std::unexpected(started.error());
  return std::unique_ptr<PortalSendAhead>(new PortalSendAhead(std::move(core)));
}

PortalSendAhead::PortalSendAhead(std::unique_ptr<Core> core) : core_(std::move(core)) {}
// Defined here because unique_ptr needs the complete Core to destroy it.
PortalSendAhead::~PortalSendAhead() = default;

std::expected<void, std::string> PortalSendAhead::send(const std::vector<std::pair<std::uint32_t, bool>>& events,
                                                       unsigned window) {
  Core& c = *core_;
  // An error left from an earlier send would otherwise stop this one before its first key.
  c.error.reset();
  return c.with_context([&]() -> std::expected<void, std::string> {
    std::size_t next = 0;
    const auto deadline = Clock::now() + 120s;
    while ((next < events.size() || c.in_flight > 0) && Clock::now() < deadline) {
      // With a window of 3 and five events, three calls go out at once and each reply admits the
      // next. A window of 0 counts as 1, which waits for every reply. After an error no further
      // keys are sent.
      while (next < events.size() && c.in_flight < std::max(window, 1u) && !c.error) {
        const auto [code, pressed] = events[next++];
        g_dbus_connection_call(c.bus.get(), kPortal, kPath, kRemoteDesktop, "NotifyKeyboardKeycode",
                               g_variant_new("(o@a{sv}iu)", c.session.c_str(),
                                             g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0),
                                             static_cast<gint32>(code), pressed ? 1u : 0u),
                               nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &Core::on_reply, &c);
        ++c.in_flight;
      }
      // Calls already sent are drained before leaving, because their callbacks still use this
      // core.
      if (c.error && c.in_flight == 0) break;
      // Blocks until something is ready. Each call has a 5 s timeout, so an unanswered key still
      // wakes it.
      g_main_context_iteration(c.context.get(), TRUE);
    }
    if (c.error) return std::unexpected(*c.error);
    if (c.in_flight > 0) return std::unexpected(std::string("the portal did not answer every key in time"));
    return {};
  });
}

}  // namespace sayo::bench
