// A client of WebKit's remote inspector (WEBKIT_INSPECTOR_HTTP_SERVER): every window's page is
// listed with its URL, and all of Sayo's windows load the same URL, so the page is chosen by
// the label the host gives it (window.__SAYO__.label).
#include <libsoup/soup.h>

#include <regex>

#include "e2e/session.hpp"

namespace sayo::e2e {

// Finds one window's page through the inspector's HTTP listing and evaluates JavaScript in it over
// a WebSocket. connect() fetches the listing, opens each entry in turn and asks evaluate() for its
// label; on a match the socket stays open for the caller's later evaluate() calls. Socket
// callbacks run while iterate() turns the private main context, so each wait goes through it.
// Messages gather in the inbox, which open() and evaluate() search, until disconnect() empties it.
struct PageClient::Impl {
  int port = 0;
  GMainContext* context = g_main_context_new();
  SoupSession* session = nullptr;
  SoupWebsocketConnection* socket = nullptr;
  std::string target;
  std::vector<Json> inbox;
  int next_id = 1;

  // Polls without blocking, since a blocking iteration with no event due could outlast the
  // caller's deadline. It uses up the whole of `d` even when a message comes early.
  void iterate(std::chrono::milliseconds d) {
    const auto until = Clock::now() + d;
    while (Clock::now() < until) {
      if (!g_main_context_iteration(context, FALSE)) std::this_thread::sleep_for(2ms);
    }
  }

  static void on_message(SoupWebsocketConnection*, gint, GBytes* message, gpointer data) {
    gsize size = 0;
    const char* text = static_cast<const char*>(g_bytes_get_data(message, &size));
    // The bytes carry no terminating zero, hence the explicit size. Parsing without exceptions
    // keeps one from unwinding through GLib's C frames.
    auto json = Json::parse(std::string(text, size), nullptr, false);
    if (!json.is_discarded()) static_cast<Impl*>(data)->inbox.push_back(std::move(json));
  }

  std::optional<std::string> get(const std::string& path) {
    SoupMessage* msg = soup_message_new("GET", ("http://127.0.0.1:" + std::to_string(port) + path).c_str());
    GError* error = nullptr;
    GBytes* body = soup_session_send_and_read(session, msg, nullptr, &error);
    g_object_unref(msg);
    if (!body) {
      g_clear_error(&error);
      return std::nullopt;
    }
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(body, &size));
    std::string text(data, size);
    g_bytes_unref(body);
    return text;
  }

  void disconnect() {
    if (socket) {
      soup_websocket_connection_close(socket, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
      g_object_unref(socket);
    }
    socket = nullptr;
    // Both belong to the old connection: a leftover targetCreated message would make open() take
    // the previous page's target for the new one.
    target.clear();
    inbox.clear();
  }

  // Connects to one listed page; false when it does not answer in time.
  bool open(const std::string& socket_path, std::chrono::milliseconds timeout) {
    disconnect();
    const auto deadline = Clock::now() + timeout;
    SoupMessage* msg = soup_message_new("GET", ("ws://127.0.0.1:" + std::to_string(port) + socket_path).c_str());
    soup_session_websocket_connect_async(
        session, msg, nullptr, nullptr, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* self = static_cast<Impl*>(data);
          GError* e = nullptr;
          self->socket = soup_session_websocket_connect_finish(SOUP_SESSION(source), result, &e);
          g_clear_error(&e);
          // At once: the target announces itself in the first message.
          if (self->socket) g_signal_connect(self->socket, "message", G_CALLBACK(on_message), self);
        },
        this);
    g_object_unref(msg);
    while (!socket && Clock::now() < deadline) iterate(20ms);
    // Connecting and waiting for the target share one deadline: with 5 s, a 2 s handshake leaves 3
    // s here.
    while (socket && target.empty() && Clock::now() < deadline) {
      iterate(20ms);
      for (const auto& m : inbox)
        if (m.value("method", "") == "Target.targetCreated") target = m["params"]["targetInfo"]["targetId"];
    }
    return !target.empty();
  }
};

PageClient::PageClient(int port) : impl_(std::make_unique<Impl>()) {
  impl_->port = port;
  // The session takes the thread's default context when created, so the push comes first.
  // Construct and destroy on the same thread, as the pop must match this push.
  g_main_context_push_thread_default(impl_->context);
  impl_->session = soup_session_new();
}

PageClient::~PageClient() {
  impl_->disconnect();
  g_object_unref(impl_->session);
  g_main_context_pop_thread_default(impl_->context);
  g_main_context_unref(impl_->context);
}

bool PageClient::connect(const std::string& label, std::chrono::milliseconds timeout) {
  // From '/socket/1/7/WebPage' the group captures 1/7/WebPage.
  static const std::regex entry("'/socket/([0-9]+/[0-9]+/WebPage)'");
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (auto listing = impl_->get("/")) {
      for (std::sregex_iterator it(listing->begin(), listing->end(), entry), end; it != end; ++it) {
        if (!impl_->open("/socket/" + (*it)[1].str(), 5s)) continue;
        if (evaluate("window.__SAYO__ && window.__SAYO__.label", 5s) == Json(label)) return true;
      }
    }
    impl_->disconnect();
    // A page may not be listed or labelled yet, so each round fetches a fresh listing.
    impl_->iterate(200ms);
  }
  return false;
}

std::optional<Json> PageClient::evaluate(const std::string& expression, std::chrono::milliseconds timeout) {
  if (!impl_->socket || impl_->target.empty()) return std::nullopt;
  const int id = impl_->next_id++;
  const Json inner = {{"id", id},
                      {"method", "Runtime.evaluate"},
                      {"params", {{"expression", expression}, {"returnByValue", true}}}};
  // The command travels as a string inside another command. The first call uses id 1 inside and
  // 100001 outside, keeping the two apart.
  const Json outer = {{"id", 100000 + id},
                      {"method", "Target.sendMessageToTarget"},
                      {"params", {{"targetId", impl_->target}, {"message", inner.dump()}}}};
  soup_websocket_connection_send_text(impl_->socket, outer.dump().c_str());
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    impl_->iterate(10ms);
    for (const auto& m : impl_->inbox) {
      if (m.value("method", "") != "Target.dispatchMessageFromTarget") continue;
      auto reply = Json::parse(m["params"]["message"].get<std::string>(), nullptr, false);
      // Events have no id and read as 0, which never matches because ids start at 1.
      if (reply.is_discarded() || reply.value("id", 0) != id) continue;
      const auto& result = reply["result"];
      if (result.value("wasThrown", false)) return std::nullopt;
      const auto& value = result["result"];
      // An undefined result has no value and becomes JSON null, unlike nullopt for a throw or
      // timeout.
      return value.contains("value") ? value["value"] : Json(nullptr);
    }
  }
  return std::nullopt;
}

}  // namespace sayo::e2e
