// A client of WebKit's remote inspector (WEBKIT_INSPECTOR_HTTP_SERVER), which lets a test run
// script in the real program's pages without anything test-only in the product. Every page is
// listed with its URL; windows that show the same page are told apart by the label the host
// gives each (window.__SAYO__.label). Runs on the caller's thread (its own GLib main context).
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace sayo::test {

class Inspector {
 public:
  explicit Inspector(int port);
  ~Inspector();
  Inspector(const Inspector&) = delete;
  Inspector& operator=(const Inspector&) = delete;

  // Waits until a page with `url` is listed and connects to it.
  bool connect(const std::string& url, std::chrono::milliseconds timeout);
  // Waits until the page of the window labelled `label` is listed with `url` (any URL when
  // empty) and connects to it.
  bool connect_window(const std::string& url, const std::string& label, std::chrono::milliseconds timeout);
  bool connect_window(const std::string& label, std::chrono::milliseconds timeout) {
    return connect_window("", label, timeout);
  }
  // Drops the connection (its page may be gone), so connect() can find the page again.
  void disconnect();
  // Evaluates an expression in the page; its value (JSON) or nullopt on failure.
  std::optional<nlohmann::json> evaluate(const std::string& expression,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Evaluates until the value equals `expected`.
  bool wait_for(const std::string& expression, const nlohmann::json& expected, std::chrono::milliseconds timeout);

 private:
  bool open_socket(const std::string& socket_path, std::chrono::steady_clock::time_point deadline);
  struct Impl;
  Impl* impl_;
};

}  // namespace sayo::test
