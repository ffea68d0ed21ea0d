// The clipboard of a Wayland session, set without a focused window through the compositor's
// data-control protocol (wlroots compositors, KWin): what Sayo puts there reaches native Wayland
// applications whichever window has the focus, and the clipboard tells when an application read
// it (a paste needs that to know it is done).
//
// Its own connection and thread ("sayo-clipboard") answer every application that reads the
// clipboard until something else replaces its content. set() and wait_for_read() may be called
// from any thread but the clipboard's; they wait at most their limits.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace sayo::paste {

class WaylandClipboard {
 public:
  using Clock = std::chrono::steady_clock;
  struct Core;

  // Connects to `display_name` (empty: $WAYLAND_DISPLAY); the error says why there is no such
  // clipboard (no compositor, the protocol not offered).
  static std::expected<std::shared_ptr<WaylandClipboard>, std::string> open(const std::string& display_name);
  ~WaylandClipboard();
  WaylandClipboard(const WaylandClipboard&) = delete;
  WaylandClipboard& operator=(const WaylandClipboard&) = delete;

  // Makes `text` the clipboard's content (as UTF-8 text in every common type) and answers once
  // the compositor offers it. Errors: the compositor did not answer in time, the connection broke.
  std::expected<void, std::string> set(const std::string& text);
  // The same without waiting: `done` gets the answer once, on the clipboard's thread (or on
  // this one when the connection is gone already), also when the clipboard is dropped or the
  // connection breaks before the compositor took the content. Also from the main thread.
  using Done = std::function<void(std::expected<void, std::string>)>;
  void set_async(std::string text, Done done);

  // How many contents were set so far (each paste sets one).
  std::uint64_t contents_set() const;

  // From now on only a read of the last set() content that begins after this call counts for
  // wait_for_read(): a clipboard manager reads every new content at once, before any paste.
  // Answers once the compositor has passed on every read asked for before the call (their
  // order on its connection tells which began first). Errors: no answer in time, the
  // connection broke.
  std::expected<void, std::string> count_reads_from_now();

  // Waits until an application has read the whole content of the last set() (then closed its
  // end or emptied the pipe), in a read that counts (every read of it, unless
  // count_reads_from_now() was called since), or until `deadline`; false when no read came in time.
  bool wait_for_read(Clock::time_point deadline);

 private:
  explicit WaylandClipboard(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

}  // namespace sayo::paste
