// A sound server that answers late, for the end-to-end tests: a Unix socket that takes each
// connection, holds it for a while, then relays it byte for byte to the session's real server.
// A program started with PULSE_SERVER set to address() sees a slow server that does answer.
// The session's server runs without shared memory (scripts/pulse-env), so no file descriptor
// travels on its socket and a byte relay carries the whole protocol.
//
// Its own threads accept and relay; connections() may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace sayo::e2e {

class LateSoundServer {
 public:
  // Listens on `socket`; each connection waits `delay`, then goes on to `upstream` (a
  // PULSE_SERVER value of the form "unix:<path>").
  LateSoundServer(std::filesystem::path socket, const std::string& upstream, std::chrono::milliseconds delay);
  ~LateSoundServer();
  LateSoundServer(const LateSoundServer&) = delete;
  LateSoundServer& operator=(const LateSoundServer&) = delete;

  bool listening() const { return listener_ >= 0; }
  std::string address() const { return "unix:" + socket_.string(); }
  // How many connections it has taken so far.
  int connections() const { return connections_.load(); }

 private:
  void accept_loop();
  void relay(int client);

  std::filesystem::path socket_;
  std::filesystem::path upstream_;
  std::chrono::milliseconds delay_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::vector<std::thread> relays_;
  std::thread acceptor_;
};

}  // namespace sayo::e2e
