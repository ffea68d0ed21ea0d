// A loopback stand-in for the error-reporting service: records every POST it gets, and can
// stall its answers or redirect them. Used by tests/lib and tests/entry.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace sayo::test_support {

struct ReceivedPost {
  std::string path;
  std::string auth;          // X-Sentry-Auth
  std::string content_type;
  std::string body;
};

class EnvelopeServer {
 public:
  enum class Mode { accept, stall, redirect };

  explicit EnvelopeServer(Mode mode = Mode::accept) : mode_(mode) {
    server_.Post(R"(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        posts_.push_back({req.path, req.get_header_value("X-Sentry-Auth"), req.get_header_value("Content-Type"), req.body});
      }
      changed_.notify_all();
      if (mode_ == Mode::stall) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(30), [this] { return released_; });
      }
      if (mode_ == Mode::redirect) {
        res.status = 302;
        res.set_header("Location", "/redirected/");
        return;
      }
      res.set_content(R"({"id":"x"})", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() is lost when it comes before the accept loop runs.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  ~EnvelopeServer() {
    release();
    server_.stop();
    thread_.join();
  }

  EnvelopeServer(const EnvelopeServer&) = delete;
  EnvelopeServer& operator=(const EnvelopeServer&) = delete;

  int port() const { return port_; }

  // A DSN naming this server; `rest` is "[path/]project_id".
  std::string dsn(const std::string& rest = "42") const {
    return "http://public@127.0.0.1:" + std::to_string(port_) + "/" + rest;
  }

  std::vector<ReceivedPost> posts() const {
    std::lock_guard lock(mutex_);
    return posts_;
  }

  bool wait_for_posts(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return posts_.size() >= n; });
  }

  // Lets stalled answers go.
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

 private:
  Mode mode_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ReceivedPost> posts_;
  bool released_ = false;
};

struct ParsedEnvelope {
  nlohmann::json header;
  nlohmann::json item;
  nlohmann::json event;
  std::size_t payload_bytes = 0;
};

// Three newline-terminated lines: envelope header, item header, event payload.
inline std::optional<ParsedEnvelope> parse_envelope(const std::string& body) {
  const auto first = body.find('\n');
  if (first == std::string::npos) return std::nullopt;
  const auto second = body.find('\n', first + 1);
  if (second == std::string::npos || body.empty() || body.back() != '\n') return std::nullopt;
  const std::string payload = body.substr(second + 1, body.size() - second - 2);
  try {
    ParsedEnvelope out;
    out.header = nlohmann::json::parse(body.substr(0, first));
    out.item = nlohmann::json::parse(body.substr(first + 1, second - first - 1));
    out.event = nlohmann::json::parse(payload);
    out.payload_bytes = payload.size();
    return out;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace sayo::test_support
