// The headless twin of the desktop backend, for tests: windows are records, pages are
// simulated (they post requests, take events and channel values, may be loading, foreign or
// lost),
// and the clipboard, the opener and the dialog are captured or scripted. It runs on GLib's
// default main context like the desktop, so thread hops behave the same; tests drive the loop
// with pump_until(). Probe methods are thread-safe.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/backend.hpp"

namespace sayo::host::headless {

struct PageEvent {
  std::string event;
  Json payload;
  std::string text;  // the payload as the page got it, keys in wire order
};

struct WindowRecord {
  WindowConfig config;
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  std::vector<std::string> calls;  // "show", "hide", "set_focus", "unminimize", ...
  std::vector<PageEvent> events;   // events the page took, in order
  std::vector<std::pair<std::uint32_t, Json>> channel_values;
  std::set<std::uint32_t> known_channels;
  std::string uri;
  bool ready = true;
};

// The answer to one simulated request.
class Answer {
 public:
  // Pumps the main loop until answered or the time is up; the envelope, or nullopt.
  std::optional<Json> wait(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // The same envelope as the page got it, keys in wire order.
  std::optional<std::string> wait_text(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  int answers() const;  // how many times the request was answered (must be 1)

  struct Slot {
    mutable std::mutex mutex;
    std::vector<std::string> envelopes;
  };
  explicit Answer(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}

 private:
  std::shared_ptr<Slot> slot_;
};

class Probe {
 public:
  // The page of `label` posts one request (the text JSON.stringify would send).
  Answer post(std::string_view label, std::string_view message);
  // Shorthand: {"cmd": cmd, "args": args}.
  Answer invoke(std::string_view label, std::string_view cmd, const Json& args = Json::object());

  std::optional<WindowRecord> window(std::string_view label) const;
  std::vector<std::string> destroyed() const;  // labels, in order
  // The page starts loading `uri` (ready false) or has loaded it (ready true).
  void set_page(std::string_view label, std::string uri, bool ready);
  // The page's web process ended; a set_page() brings the reloaded page.
  void lose_page(std::string_view label);
  void page_knows_channel(std::string_view label, std::uint32_t id, bool known);

  std::vector<std::string> clipboard() const;
  std::vector<std::string> opened_urls() const;
  std::vector<DialogOptions> dialogs() const;
  void answer_dialogs_with(std::optional<std::vector<std::string>> picked);
  void set_monitor(std::optional<Monitor> monitor);
  void fail_clipboard(bool fail);
  void fail_launches(bool fail);
  bool quit_called() const;

 private:
  friend class HeadlessBackend;
  friend class HeadlessWindow;
  mutable std::mutex mutex_;
  App* app_ = nullptr;
  std::map<std::string, WindowRecord, std::less<>> windows_;
  std::vector<std::string> destroyed_;
  std::vector<std::string> clipboard_;
  bool clipboard_fails_ = false;
  bool launch_fails_ = false;
  std::vector<std::string> opened_;
  std::vector<DialogOptions> dialogs_;
  std::optional<std::vector<std::string>> dialog_answer_;
  std::optional<Monitor> monitor_ = Monitor{0, 0, 1920, 1080, 1.0};
  bool quit_ = false;
};

struct Made {
  std::unique_ptr<host::Backend> backend;
  std::shared_ptr<Probe> probe;
};
Made make_backend();

// Iterates the default main context until pred() holds or the time is up; returns pred().
bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(5));
// Runs pending main-loop work (a few iterations, no waiting).
void pump();

}  // namespace sayo::host::headless
