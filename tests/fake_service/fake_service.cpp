#include "fake_service/fake_service.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <httplib.h>

#include "fake_service/model.hpp"
#include "fake_service/wire.hpp"

namespace sayo::fake {
namespace {

// Carries the real Content-Type of a multipart request from the pre-routing handler to record(),
// which puts it back and hides this header from the log.
constexpr const char* kSavedContentType = "X-Fake-Original-Content-Type";

// The sizes are compared first because std::equal reads as many characters from b as a has. The
// casts matter because tolower is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool path_matches(std::string_view pattern, std::string_view path) {
  if (pattern.ends_with('*')) return path.starts_with(pattern.substr(0, pattern.size() - 1));
  return pattern == path;
}

int port_of(const sockaddr_storage& addr) {
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
  // Sockets of other families, such as Unix ones, get a value that equals no real port, so
  // shut_connections() passes over them.
  return -1;
}

// Closes the server side of connections to `server_port` (all of them, or the one from
// `remote_port`) without a reply. httplib gives a handler no socket, so the socket is found
// among the process's descriptors by its two ports.
void shut_connections(int server_port, std::optional<int> remote_port) {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  // The numbers are gathered first and the directory closed before any socket is touched, so the
  // descriptor opendir() used is no longer open when the loop below reaches it.
  std::vector<int> fds;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    fds.push_back(std::atoi(entry->d_name));
  }
  closedir(dir);
  for (int fd : fds) {
    sockaddr_storage local{}, peer{};
    socklen_t local_len = sizeof local, peer_len = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0) continue;
    // A client socket in this same process has the server's port as its peer, not as its local
    // port, so only the server's end is picked.
    if (port_of(local) != server_port) continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) continue;  // the listener
    if (remote_port && port_of(peer) != *remote_port) continue;
    // shutdown() ends the traffic but leaves the descriptor open. httplib still owns it and closes
    // it itself; a close() here could hit a reused number later.
    shutdown(fd, SHUT_RDWR);
  }
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The value of `key` in a header like `form-data; name="audio"; filename="a.mp3"`.
std::optional<std::string> header_param(std::string_view header, std::string_view key) {
  std::size_t pos = 0;
  while (pos < header.size()) {
    auto semi = header.find(';', pos);
    if (semi == std::string_view::npos) semi = header.size();
    auto piece = header.substr(pos, semi - pos);
    while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.front()))) piece.remove_prefix(1);
    auto eq = piece.find('=');
    if (eq != std::string_view::npos && iequals(piece.substr(0, eq), key)) {
      auto value = piece.substr(eq + 1);
      while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.remove_suffix(1);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        std::string out;
        for (std::size_t i = 1; i + 1 < value.size(); ++i) {
          // A backslash is dropped and the character after it kept, so "a\"b" yields a"b. The
          // bound keeps the closing quote from being taken as an escaped character.
          if (value[i] == '\\' && i + 2 < value.size()) ++i;
          out += value[i];
        }
        return out;
      }
      return std::string(value);
    }
    pos = semi + 1;
  }
  return std::nullopt;
}

}  // namespace

// ---- Records and replies ----------------------------------------------------------------

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return value;
  return std::nullopt;
}

// Returns the first part of that name, or null. The pointer leads into this request's own parts,
// so it must not outlive the request.
const RecordedPart* RecordedRequest::part(std::string_view name) const {
  for (const auto& p : parts)
    if (p.name == name) return &p;
  return nullptr;
}

// Parsing runs with exceptions off, so an empty or malformed body gives a null value instead of
// throwing.
json::Json RecordedRequest::json() const {
  auto parsed = json::Json::parse(body, nullptr, false);
  return parsed.is_discarded() ? json::Json() : parsed;
}

// The text is sent as given, without a check that it is valid JSON.
Reply Reply::json(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

Reply Reply::json(int status, const json::Json& body) { return json(status, body.dump()); }

Reply Reply::text(int status, std::string body, std::string content_type) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", std::move(content_type));
  return r;
}

Reply Reply::empty(int status) {
  Reply r;
  r.status = status;
  return r;
}

Reply Reply::dropped() {
  Reply r;
  r.drop = true;
  return r;
}

// With stall_after at 0 the pause comes before the first body byte: the client gets the status and
// headers, waits for `stall`, then receives the whole body.
Reply Reply::stalled_body(int status, std::string body, milliseconds stall) {
  Reply r = json(status, std::move(body));
  r.stall_after = 0;
  r.stall_for = stall;
  return r;
}

// Without a boundary the result is empty, and a part that is cut off is left out while the
// complete ones before it are kept. For boundary B, the body "--B", headers, blank line, "hi",
// "--B--" gives one part whose data is "hi".
std::vector<RecordedPart> parse_multipart(std::string_view body, std::string_view content_type) {
  std::vector<RecordedPart> parts;
  auto boundary = header_param(content_type, "boundary");
  if (!boundary || boundary->empty()) return parts;
  const std::string delimiter = "--" + *boundary;
  std::size_t pos = body.find(delimiter);
  while (pos != std::string_view::npos) {
    pos += delimiter.size();
    if (body.substr(pos, 2) == "--") break;  // the closing delimiter
    if (body.substr(pos, 2) == "\r\n") pos += 2;
    const auto head_end = body.find("\r\n\r\n", pos);
    if (head_end == std::string_view::npos) break;
    RecordedPart part;
    for (std::size_t line = pos; line < head_end;) {
      auto eol = body.find("\r\n", line);
      if (eol == std::string_view::npos || eol > head_end) eol = head_end;
      auto text = body.substr(line, eol - line);
      if (auto colon = text.find(':'); colon != std::string_view::npos) {
        std::string name(text.substr(0, colon));
        auto value = text.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        part.headers.emplace_back(name, std::string(value));
        if (iequals(name, "Content-Disposition")) {
          part.name = header_param(value, "name").value_or("");
          part.filename = header_param(value, "filename");
        } else if (iequals(name, "Content-Type")) {
          part.content_type = std::string(value);
        }
      }
      line = eol + 2;
    }
    const auto data_start = head_end + 4;
    // The line break before a delimiter belongs to the delimiter, so it is searched for together
    // with it and stays out of the data. Line breaks inside the data survive.
    const auto next = body.find("\r\n" + delimiter, data_start);
    if (next == std::string_view::npos) break;
    part.data = std::string(body.substr(data_start, next - data_start));
    parts.push_back(std::move(part));
    // Skips only the line break, leaving pos on the delimiter itself, which the top of the loop
    // then steps over and checks for the closing "--".
    pos = next + 2;
  }
  return parts;
}

// ---- The server -------------------------------------------------------------------------

struct Scripted {
  std::string method;
  // May end in '*', as path_matches() reads it.
  std::string path;
  Reply reply;
};

struct FakeService::Impl {
  WireServer server;  // keeps the empty headers httplib would drop
  std::thread thread;
  // Set before the server thread starts and not changed afterwards, so it is read without the
  // mutex.
  int port = 0;
  ServiceModel model;

  // Guards the members below it. It is not recursive, so nothing that calls back into the service
  // may run while it is held.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;  // a request was recorded, or the service stops
  bool stopping = false;
  std::size_t releases = 0;  // release() calls no held reply has taken yet
  std::vector<RecordedRequest> log;
  std::set<int> client_ports;
  std::deque<Scripted> queued;
  std::vector<Scripted> standing;
  std::function<void(const RecordedRequest&)> observer;

  // Sleeps for `d` unless the service stops first; false when it stops.
  bool pause(milliseconds d) {
    std::unique_lock lock(mutex);
    // Recorded requests signal the same condition variable. The predicate makes such a wake-up go
    // back to sleep until the original deadline. wait_for returns true when stopping, hence the
    // negation.
    return !changed.wait_for(lock, d, [&] { return stopping; });
  }

  // Waits for a release() unless the service stops first; false when it stops.
  bool hold() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return stopping || releases > 0; });
    if (stopping) return false;
    // Each release() lets exactly one held reply go, even though notify_all wakes all of them.
    --releases;
    return true;
  }

  // Queued replies are used once and win over standing ones, which are copied and stay. The whole
  // queue is searched, so with POST /a queued before GET /b, a GET /b takes the second entry and
  // leaves the first waiting.
  std::optional<Reply> scripted_reply(const RecordedRequest& r) {
    std::lock_guard lock(mutex);
    for (auto it = queued.begin(); it != queued.end(); ++it) {
      if (it->method == r.method && path_matches(it->path, r.path)) {
        Reply reply = std::move(it->reply);
        queued.erase(it);
        return reply;
      }
    }
    for (const auto& s : standing)
      if (s.method == r.method && path_matches(s.path, r.path)) return s.reply;
    return std::nullopt;
  }

  RecordedRequest record(const httplib::Request& req) {
    RecordedRequest r;
    r.method = req.method;
    // The raw target is split, not httplib's decoded path, so percent escapes stay visible:
    // "/a%2Fb?x=1" gives path "/a%2Fb" and query "x=1".
    const auto question = req.target.find('?');
    r.path = req.target.substr(0, question);
    if (question != std::string::npos) r.query = req.target.substr(question + 1);
    const std::string saved_type = req.get_header_value(kSavedContentType);
    for (const auto& [name, value] : req.headers) {
      if (iequals(name, kSavedContentType)) continue;
      if (!saved_type.empty() && iequals(name, "Content-Type")) {
        r.headers.emplace_back(name, saved_type);
        continue;
      }
      // httplib adds these for its own bookkeeping.
      if (iequals(name, "REMOTE_ADDR") || iequals(name, "REMOTE_PORT") || iequals(name, "LOCAL_ADDR") ||
          iequals(name, "LOCAL_PORT"))
        continue;
      r.headers.emplace_back(name, value);
    }
    r.body = req.body;
    if (!saved_type.empty()) r.parts = parse_multipart(r.body, saved_type);
    r.remote_port = req.remote_port;
    // The observer is copied under the lock and called after it is released, so it may use the
    // service's own methods without deadlock. It runs before the reply is chosen, so a reply it
    // enqueues can answer this very request.
    std::function<void(const RecordedRequest&)> notify;
    {
      std::lock_guard lock(mutex);
      log.push_back(r);
      client_ports.insert(r.remote_port);
      notify = observer;
    }
    changed.notify_all();
    if (notify) notify(r);
    return r;
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    const RecordedRequest r = record(req);
    std::optional<Reply> reply = scripted_reply(r);
    // The model is asked only when no script matched, and without the mutex held.
    if (!reply) reply = model.impl().answer(r, base_url());
    if (!reply) reply = Reply::json(404, json::Json{{"message", "Not Found"}});

    // The delay runs first, then the hold. Either returns false only when the service is stopping,
    // and then the client's connection is closed rather than answered.
    if ((reply->delay.count() > 0 && !pause(reply->delay)) || (reply->held && !hold())) {
      shut_connections(port, r.remote_port);
      return;
    }
    if (reply->drop) {
      shut_connections(port, r.remote_port);
      return;
    }
    res.status = reply->status;
    // Content-Type is kept aside because httplib takes it together with the body.
    std::string content_type;
    for (const auto& [name, value] : reply->headers) {
      if (iequals(name, "Content-Type")) content_type = value;
      else res.set_header(name.c_str(), value);
    }
    if (!reply->body.empty() && content_type.empty()) content_type = "text/plain";
    if (!reply->stall_after && !reply->cut_after) {
      if (!content_type.empty()) res.set_content(reply->body, content_type.c_str());
      return;
    }
    // httplib calls the provider after this function has returned, so the body and the reply's
    // settings must live on in the lambda instead of in the local reply.
    auto body = std::make_shared<std::string>(std::move(reply->body));
    const Reply shape = *reply;
    res.set_content_provider(
        body->size(), content_type.empty() ? "text/plain" : content_type.c_str(),
        [this, body, shape](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          // For a 10-byte body with stall_after 4, the first call writes bytes 0 to 3, the next
          // pauses at offset 4 and then writes the other 6. With cut_after 4 it fails at offset 4
          // instead, though 10 bytes were declared. cut_after wins if both are set, and a value
          // beyond the body is limited to its size.
          const std::size_t first = std::min(body->size(), shape.cut_after.value_or(shape.stall_after.value_or(0)));
          if (offset < first) return sink.write(body->data() + offset, first - offset);
          if (shape.cut_after) return false;  // declared length not reached: the connection closes
          if (offset == first && !pause(shape.stall_for)) return false;
          return sink.write(body->data() + offset, body->size() - offset);
        });
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port); }
};

FakeService::FakeService() : FakeService(0) {}

FakeService::FakeService(int port) : impl_(std::make_unique<Impl>()) {
  // Writing to a connection that the client or shut_connections() has closed would otherwise kill
  // the whole test process. The setting is process-wide.
  std::signal(SIGPIPE, SIG_IGN);
  auto& s = impl_->server;
  // A worker stays with its connection while that is kept alive, and a delayed, held or stalled
  // reply blocks it, so the pool needs room for several at once.
  s.new_task_queue = [] { return new httplib::ThreadPool(16); };
  s.set_keep_alive_max_count(1000);
  s.set_keep_alive_timeout(5);
  s.set_read_timeout(30);
  s.set_write_timeout(30);
  // Multipart bodies are kept raw (httplib would parse them and drop the bytes): the content
  // type is swapped before the body is read and restored when the request is recorded.
  s.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    auto& r = const_cast<httplib::Request&>(req);  // a non-const object inside httplib
    const std::string type = r.get_header_value("Content-Type");
    if (lower(type).starts_with("multipart/form-data")) {
      r.headers.erase("Content-Type");
      r.headers.emplace("Content-Type", "application/octet-stream");
      r.headers.emplace(kSavedContentType, type);
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res); };
  s.Get(".*", handler);
  s.Post(".*", handler);
  s.Put(".*", handler);
  s.Patch(".*", handler);
  s.Delete(".*", handler);
  s.Options(".*", handler);

  // Binding happens on the calling thread, so a failure throws from the constructor before any
  // thread exists, and with port 0 the chosen port is known before base_url() is used.
  if (port == 0) {
    impl_->port = s.bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0) throw std::runtime_error("fake service: cannot bind 127.0.0.1");
  } else {
    if (!s.bind_to_port("127.0.0.1", port)) throw std::runtime_error("fake service: cannot bind port");
    impl_->port = port;
  }
  // The constructor returns only once the server reports that it runs, because httplib's stop()
  // does nothing on a server that is not running yet.
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The order matters: stopping is set under the mutex so no waiter misses it, sleeping workers are
// woken, the server stops accepting, open connections are cut, and only then is the thread joined.
FakeService::~FakeService() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  impl_->server.stop();
  // Idle keep-alive connections would otherwise hold the server's workers for seconds.
  shut_connections(impl_->port, std::nullopt);
  if (impl_->thread.joinable()) impl_->thread.join();
}

int FakeService::port() const { return impl_->port; }
std::string FakeService::base_url() const { return impl_->base_url(); }
ServiceModel& FakeService::model() { return impl_->model; }

void FakeService::enqueue(std::string method, std::string path, Reply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->queued.push_back({std::move(method), std::move(path), std::move(reply)});
}

// Releases are counted, so one made before its reply is held is not lost: two early calls let the
// next two held replies pass without waiting.
void FakeService::release() {
  {
    std::lock_guard lock(impl_->mutex);
    ++impl_->releases;
  }
  impl_->changed.notify_all();
}

// Standing replies are searched in the order they were added, so the earliest match answers until
// clear_replies() removes it.
void FakeService::set_reply(std::string method, std::string path, Reply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->standing.push_back({std::move(method), std::move(path), std::move(reply)});
}

void FakeService::clear_replies() {
  std::lock_guard lock(impl_->mutex);
  impl_->queued.clear();
  impl_->standing.clear();
}

std::vector<RecordedRequest> FakeService::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

// `path` may end in '*'. The result is a copy, in order of arrival, and does not follow later
// requests.
std::vector<RecordedRequest> FakeService::requests(std::string_view method, std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->log)
    if (r.method == method && path_matches(path, r.path)) out.push_back(r);
  return out;
}

std::size_t FakeService::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log.size();
}

void FakeService::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
}

// Requests already in the log count too, so a match made before the call returns at once. The
// oldest match is given, and the same one again on the next call unless clear_requests() ran in
// between. On time-out the result is empty.
std::optional<RecordedRequest> FakeService::wait_for_request(std::string_view method, std::string_view path,
                                                             milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  std::optional<RecordedRequest> found;
  impl_->changed.wait_for(lock, timeout, [&] {
    for (const auto& r : impl_->log) {
      if (r.method == method && path_matches(path, r.path)) {
        found = r;
        return true;
      }
    }
    return false;
  });
  return found;
}

// Counts every logged request since the last clear_requests(), whatever its method or path.
bool FakeService::wait_for_count(std::size_t count, milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->log.size() >= count; });
}

// Connections are told apart by client port, so ten requests over one keep-alive connection count
// as one. A connection that sent no request is not counted, and clear_requests() leaves the number
// as it is.
std::size_t FakeService::connection_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->client_ports.size();
}

// Replaces the previous observer; an empty function turns it off. A request already being recorded
// may still call the old one, and calls can come from several worker threads at once.
void FakeService::on_request(std::function<void(const RecordedRequest&)> observer) {
  std::lock_guard lock(impl_->mutex);
  impl_->observer = std::move(observer);
}

}  // namespace sayo::fake
