// The X11 global-shortcut facility: passive key grabs on the root window, served by one
// thread that owns the connection. Other threads hand it requests and wait for the answer.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <X11/XKBlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "hotkey/hotkey.hpp"
#include "hotkey/x11_display.hpp"
#include "runtime/task.hpp"

namespace sayo::hotkey {
namespace {

constexpr unsigned kAllModifiers = ShiftMask | LockMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask |
                                   Mod5Mask;

std::string chord_text(const Chord& chord) {
  std::string text;
  for (auto [bit, name] : {std::pair{kCtrl, "Ctrl"}, {kShift, "Shift"}, {kAlt, "Alt"}, {kSuper, "Super"}}) {
    if (chord.modifiers & bit) text += std::string(name) + "+";
  }
  return text + chord.key;
}

// The modifier bit a key is mapped to, 0 when none.
unsigned mask_of(Display* display, const XModifierKeymap* map, KeySym sym) {
  const KeyCode code = XKeysymToKeycode(display, sym);
  if (code == 0) return 0;
  for (int m = 0; m < 8; ++m) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      if (map->modifiermap[m * map->max_keypermod + k] == code) return 1u << m;
    }
  }
  return 0;
}

void keep_running(Display*, void*) noexcept {}  // a lost connection ends the thread, not the process

struct Binding {
  KeyCode code;
  unsigned modifiers;
  std::vector<unsigned> variants;  // the lock combinations grabbed
  ShortcutHandler handler;
  bool pressed = false;
};

struct Request {
  bool grab;
  Chord chord;
  ShortcutHandler handler;
  std::promise<std::expected<void, std::string>> answer;
};

class X11Shortcuts final : public ShortcutFacility {
 public:
  static std::expected<std::shared_ptr<X11Shortcuts>, std::string> open(const char* name) {
    auto display = x11::open_display(name);
    if (!display) return std::unexpected(display.error());
    auto self = std::shared_ptr<X11Shortcuts>(new X11Shortcuts(std::move(*display)));
    self->wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (self->wake_fd_ < 0) return std::unexpected(std::string("eventfd failed"));
    X11Shortcuts* raw = self.get();
    auto thread = rt::spawn_joinable_thread("sayo-hotkey", [raw] { raw->run(); });
    if (!thread) return std::unexpected(thread.error());
    self->thread_ = std::move(*thread);
    return self;
  }

  ~X11Shortcuts() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
    fail_pending("the hotkey facility stopped");
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }

  std::expected<void, std::string> register_shortcut(const Chord& chord, ShortcutHandler handler) override {
    return submit(true, chord, std::move(handler));
  }
  std::expected<void, std::string> unregister_shortcut(const Chord& chord) override {
    return submit(false, chord, nullptr);
  }

 private:
  explicit X11Shortcuts(x11::DisplayPtr display) : display_(std::move(display)) {
    XSetIOErrorExitHandler(display_.get(), keep_running, nullptr);
  }

  std::expected<void, std::string> submit(bool grab, const Chord& chord, ShortcutHandler handler) {
    Request request{grab, chord, std::move(handler), {}};
    if (std::this_thread::get_id() == thread_.get_id()) return serve(request);
    auto answer = request.answer.get_future();
    {
      std::lock_guard lock(mutex_);
      if (stopping_ || ended_) return std::unexpected(std::string("the X connection is closed"));
      queue_.push_back(std::move(request));
    }
    wake();
    return answer.get();
  }

  void wake() const {
    const std::uint64_t one = 1;
    static_cast<void>(::write(wake_fd_, &one, sizeof one));
  }

  void fail_pending(const std::string& why) {
    std::deque<Request> pending;
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
      pending.swap(queue_);
    }
    for (auto& r : pending) r.answer.set_value(std::unexpected(why));
  }

  void run() {
    Display* display = display_.get();
    Bool detectable = False;
    // The server then sends no release between auto-repeated presses; on_key also copes
    // with servers that still do.
    XkbSetDetectableAutoRepeat(display, True, &detectable);
    read_modifiers();
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    for (;;) {
      std::deque<Request> work;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) break;
        work.swap(queue_);
      }
      for (auto& request : work) request.answer.set_value(serve(request));
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        dispatch(event);
      }
      XFlush(display);
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) break;
      if (fds[1].revents & POLLIN) {
        std::uint64_t count;
        static_cast<void>(::read(wake_fd_, &count, sizeof count));
      }
    }
    fail_pending("the X connection is closed");
  }

  void read_modifiers() {
    Display* display = display_.get();
    const x11::ModifierMapPtr map(XGetModifierMapping(display));
    if (!map) return;
    num_lock_ = mask_of(display, map.get(), XK_Num_Lock);
    scroll_lock_ = mask_of(display, map.get(), XK_Scroll_Lock);
    alt_ = mask_of(display, map.get(), XK_Alt_L);
    if (alt_ == 0) alt_ = Mod1Mask;
    super_ = mask_of(display, map.get(), XK_Super_L);
    if (super_ == 0) super_ = Mod4Mask;
  }

  // Every combination of the lock modifiers, so the chord works with NumLock, CapsLock or
  // ScrollLock on.
  std::vector<unsigned> lock_variants() const {
    std::vector<unsigned> locks{LockMask};
    for (unsigned m : {num_lock_, scroll_lock_}) {
      if (m != 0 && m != LockMask && (locks.size() < 2 || locks[1] != m)) locks.push_back(m);
    }
    std::vector<unsigned> variants;
    for (unsigned subset = 0; subset < (1u << locks.size()); ++subset) {
      unsigned v = 0;
      for (std::size_t i = 0; i < locks.size(); ++i) {
        if (subset & (1u << i)) v |= locks[i];
      }
      variants.push_back(v);
    }
    return variants;
  }

  unsigned ignored() const { return LockMask | num_lock_ | scroll_lock_; }

  std::expected<void, std::string> serve(Request& request) {
    Display* display = display_.get();
    const Window root = DefaultRootWindow(display);
    const KeySym sym = XStringToKeysym(request.chord.keysym.c_str());
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
    if (code == 0) return std::unexpected("key " + request.chord.key + " is not on the keyboard");
    unsigned modifiers = 0;
    if (request.chord.modifiers & kCtrl) modifiers |= ControlMask;
    if (request.chord.modifiers & kShift) modifiers |= ShiftMask;
    if (request.chord.modifiers & kAlt) modifiers |= alt_;
    if (request.chord.modifiers & kSuper) modifiers |= super_;

    auto same = [&](const Binding& b) { return b.code == code && b.modifiers == modifiers; };
    auto existing = std::find_if(bindings_.begin(), bindings_.end(), same);
    if (!request.grab) {
      if (existing == bindings_.end()) return std::unexpected(chord_text(request.chord) + " is not registered");
      for (unsigned v : existing->variants) XUngrabKey(display, code, modifiers | v, root);
      bindings_.erase(existing);
      x11::sync_errors(display);
      return {};
    }

    const auto variants = lock_variants();
    x11::sync_errors(display);  // forget anything earlier
    for (unsigned v : variants) XGrabKey(display, code, modifiers | v, root, False, GrabModeAsync, GrabModeAsync);
    if (const int error = x11::sync_errors(display)) {
      // Let go of the variants that did succeed; ungrabbing never touches another client's grab.
      for (unsigned v : variants) XUngrabKey(display, code, modifiers | v, root);
      x11::sync_errors(display);
      if (existing != bindings_.end()) bindings_.erase(existing);
      if (error == BadAccess) return std::unexpected(chord_text(request.chord) + " is already taken by another application");
      return std::unexpected(x11::error_text(display, error));
    }
    if (existing != bindings_.end()) {
      existing->handler = std::move(request.handler);
      existing->variants = variants;
    } else {
      bindings_.push_back(Binding{code, modifiers, variants, std::move(request.handler)});
    }
    return {};
  }

  void dispatch(XEvent& event) {
    switch (event.type) {
      case KeyPress:
      case KeyRelease: on_key(event); break;
      case MappingNotify:
        XRefreshKeyboardMapping(&event.xmapping);
        if (event.xmapping.request == MappingModifier) read_modifiers();
        break;
      default: break;
    }
  }

  static void deliver(const Binding& binding, state::HotkeyEdge edge) noexcept {
    try {
      binding.handler(edge);
    } catch (...) {
    }
  }

  // One press and one release per physical press: auto-repeated presses of a held chord are
  // dropped, and so are the release-press pairs servers without detectable repeat send.
  void on_key(XEvent& event) {
    Display* display = display_.get();
    const XKeyEvent& key = event.xkey;
    if (event.type == KeyPress) {
      const unsigned modifiers = key.state & kAllModifiers & ~ignored();
      for (auto& b : bindings_) {
        if (b.code != key.keycode || b.modifiers != modifiers) continue;
        if (!b.pressed) {
          b.pressed = true;
          deliver(b, state::HotkeyEdge::pressed);
        }
        return;
      }
      return;
    }
    if (XEventsQueued(display, QueuedAfterReading) > 0) {
      XEvent next;
      XPeekEvent(display, &next);
      if (next.type == KeyPress && next.xkey.keycode == key.keycode && next.xkey.time == key.time) {
        XNextEvent(display, &next);  // a repeat: the key is still held
        return;
      }
    }
    // The modifiers may already be up: a release of the key ends whichever binding it pressed.
    for (auto& b : bindings_) {
      if (b.code == key.keycode && b.pressed) {
        b.pressed = false;
        deliver(b, state::HotkeyEdge::released);
      }
    }
  }

  x11::DisplayPtr display_;
  int wake_fd_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::deque<Request> queue_;
  bool stopping_ = false;
  bool ended_ = false;
  // The facility's thread only:
  std::vector<Binding> bindings_;
  unsigned num_lock_ = 0, scroll_lock_ = 0, alt_ = Mod1Mask, super_ = Mod4Mask;
};

// Without a display every registration answers why.
class Unavailable final : public ShortcutFacility {
 public:
  explicit Unavailable(std::string why) : why_(std::move(why)) {}
  std::expected<void, std::string> register_shortcut(const Chord&, ShortcutHandler) override {
    return std::unexpected(why_);
  }
  std::expected<void, std::string> unregister_shortcut(const Chord&) override { return std::unexpected(why_); }

 private:
  std::string why_;
};

}  // namespace

std::shared_ptr<ShortcutFacility> open_x11_shortcuts(const char* display_name) {
  auto facility = X11Shortcuts::open(display_name);
  if (!facility) return std::make_shared<Unavailable>(facility.error());
  return *facility;
}

}  // namespace sayo::hotkey
