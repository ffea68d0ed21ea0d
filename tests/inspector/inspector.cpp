#include "inspector/inspector.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <regex>
#include <thread>
#include <vector>

namespace sayo::test {

using Json = nlohmann::json;

struct Inspector::Impl {
  int port;
  GMainContext* context = g_main_context_new();
  SoupSession* session = nullptr;
  SoupWebsocketConnection* socket = nullptr;
  std::string target;
  // Holds the parsed messages since the last disconnect; reading removes nothing, so replies are
  // picked out by id.
  std::vector<Json> inbox;
  int next_id = 1;

  // Runs for the whole of d even if a message arrives at once, so callers pass short slices and
  // check their condition between them. With nothing to dispatch it sleeps 2 ms instead of
  // spinning.
  void iterate(std::chrono::milliseconds d) {
    auto until = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < until) {
      if (!g_main_context_iteration(context, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  static void on_message(SoupWebsocketConnection*, gint, GBytes* message, gpointer data) {
    gsize size = 0;
    const char* text = static_cast<const char*>(g_bytes_get_data(message, &size));
    auto json = Json::parse(std::string(text, size), nullptr, false);
    if (!json.is_discarded()) static_cast<Impl*>(data)->inbox.push_back(std::move(json));
  }

  // Blocking GET. Only a failed transfer gives nullopt; the HTTP status is not looked at, so an
  // error page comes back as text.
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
};

Inspector::Inspector(int port) : impl_(new Impl{port}) {
  // Pushed before the session is made, because libsoup ties a session's asynchronous work to the
  // thread-default context of that moment.
  g_main_context_push_thread_default(impl_->context);
  impl_->session = soup_session_new();
}

Inspector::~Inspector() {
  disconnect();
  g_object_unref(impl_->session);
  g_main_context_pop_thread_default(impl_->context);
  g_main_context_unref(impl_->context);
  delete impl_;
}

// Target and inbox go with the socket: an old Target.targetCreated left in the inbox would give
// the next connection the wrong target.
void Inspector::disconnect() {
  if (impl_->socket) {
    soup_websocket_connection_close(impl_->socket, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
    g_object_unref(impl_->socket);
  }
  impl_->socket = nullptr;
  impl_->target.clear();
  impl_->inbox.clear();
}

namespace {

// The socket paths of the listed pages showing `url` (every listed page when it is empty).
std::vector<std::string> listed(const std::optional<std::string>& listing, const std::string& url) {
  // The listing is an HTML page: each target has its URL and its socket path.
  static const std::regex entry("<div class=\"targeturl\">([^<]*)</div>.*?'/socket/([0-9]+/[0-9]+/WebPage)'");
  std::vector<std::string> paths;
  if (!listing) return paths;
  for (std::sregex_iterator it(listing->begin(), listing->end(), entry), end; it != end; ++it) {
    if (url.empty() || (*it)[1].str() == url) paths.push_back("/socket/" + (*it)[2].str());
  }
  return paths;
}

}  // namespace

// Two waits share one deadline: first for the websocket, then for the Target.targetCreated message
// that holds the target id. True means evaluate can be used.
bool Inspector::open_socket(const std::string& socket_path, std::chrono::steady_clock::time_point deadline) {
  disconnect();
  SoupMessage* msg =
      soup_message_new("GET", ("ws://127.0.0.1:" + std::to_string(impl_->port) + socket_path).c_str());
  soup_session_websocket_connect_async(
      impl_->session, msg, nullptr, nullptr, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<Inspector*>(data);
        GError* e = nullptr;
        self->impl_->socket = soup_session_websocket_connect_finish(SOUP_SESSION(source), result, &e);
        g_clear_error(&e);
        // At once: the target announces itself in the first message.
        if (self->impl_->socket) g_signal_connect(self->impl_->socket, "message", G_CALLBACK(Impl::on_message), self->impl_);
      },
      this);
  g_object_unref(msg);
  while (!impl_->socket && std::chrono::steady_clock::now() < deadline) impl_->iterate(std::chrono::milliseconds(20));
  if (!impl_->socket) return false;
  while (impl_->target.empty() && std::chrono::steady_clock::now() < deadline) {
    impl_->iterate(std::chrono::milliseconds(20));
    for (const auto& m : impl_->inbox) {
      if (m.value("method", "") == "Target.targetCreated") impl_->target = m["params"]["targetInfo"]["targetId"];
    }
  }
  return !impl_->target.empty();
}

bool Inspector::connect(const std::string& url, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<std::string> paths;
  while ((paths = listed(impl_->get("/"), url)).empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    impl_->iterate(std::chrono::milliseconds(200));
  }
  return open_socket(paths.back(), deadline);
}

bool Inspector::connect_window(const std::string& url, const std::string& label, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& path : listed(impl_->get("/"), url)) {
      // A page another client holds may never answer: each try gets a few seconds.
      auto attempt = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(5));
      // A page without the label evaluates to something else or null, and the next open_socket
      // drops its connection. On a match the connection stays open for the caller.
      if (open_socket(path, attempt) &&
          evaluate("window.__SAYO__ && window.__SAYO__.label", std::chrono::seconds(5)) == Json(label))
        return true;
    }
    disconnect();
    impl_->iterate(std::chrono::milliseconds(200));
  }
  return false;
}

// nullopt stands for no connection, a thrown exception or no reply in time; a result without a
// value, such as undefined, is JSON null.
std::optional<Json> Inspector::evaluate(const std::string& expression, std::chrono::milliseconds timeout) {
  if (!impl_->socket || impl_->target.empty()) return std::nullopt;
  int id = impl_->next_id++;
  Json inner = {{"id", id},
                {"method", "Runtime.evaluate"},
                {"params", {{"expression", expression}, {"returnByValue", true}}}};
  // The command travels as a string inside a second one addressed to the target. The envelope has
  // its own number: call 7 goes out as 100007, and its answer is found by the inner 7.
  Json outer = {{"id", 100000 + id},
                {"method", "Target.sendMessageToTarget"},
                {"params", {{"targetId", impl_->target}, {"message", inner.dump()}}}};
  soup_websocket_connection_send_text(impl_->socket, outer.dump().c_str());
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    impl_->iterate(std::chrono::milliseconds(10));
    for (const auto& m : impl_->inbox) {
      if (m.value("method", "") != "Target.dispatchMessageFromTarget") continue;
      auto reply = Json::parse(m["params"]["message"].get<std::string>(), nullptr, false);
      if (reply.is_discarded() || reply.value("id", 0) != id) continue;
      const auto& result = reply["result"];
      if (result.value("wasThrown", false)) return std::nullopt;
      const auto& value = result["result"];
      return value.contains("value") ? value["value"] : Json(nullptr);
    }
  }
  return std::nullopt;
}

// Evaluates again after each 100 ms pause until the value equals expected. A throw or a missing
// reply counts as not yet, so waiting can start before the page has defined what the expression
// uses.
bool Inspector::wait_for(const std::string& expression, const Json& expected, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto v = evaluate(expression); v && *v == expected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace sayo::test
