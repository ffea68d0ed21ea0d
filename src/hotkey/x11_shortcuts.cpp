// The X11 global-shortcut facility: passive key grabs on the root window, served by one
// thread that owns the connection. Other threads hand it requests and wait for the answer.
//
// A chord names a physical key, so the grab takes the keycode of that position (the Linux
// input code plus 8, as the evdev keycodes of every current X server number them), never the
// key that types some symbol on the layout in use. The layout can change under a grab
// without moving it; a change of the modifier map (which bit Num Lock, Alt or Super set) or
// of the keyboard grabs every chord again with the new bits.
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
#include "display/x11_display.hpp"
#include "log/log.hpp"
#include "runtime/task.hpp"

namespace sayo::hotkey {
namespace {

namespace x11 = display::x11;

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

constexpr int kEvdevOffset = 8;  // X keycode = Linux input code + 8

struct Binding {
  Chord chord;
  KeyCode code;
  unsigned modifiers;              // the X modifier bits of the chord's modifiers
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
    int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (XkbQueryExtension(display, &opcode, &xkb_event_, &error, &major, &minor)) {
      // A new keyboard, or a new modifier map, may move the bits a grab has to name.
      XkbSelectEvents(display, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                      XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
      XkbSelectEventDetails(display, XkbUseCoreKbd, XkbMapNotify, XkbAllMapComponentsMask,
                            XkbModifierMapMask | XkbKeyTypesMask | XkbVirtualModsMask);
    }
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

  // The keycode of the chord's key on this keyboard; 0 when it has no such key.
  KeyCode keycode_of(const Chord& chord) const {
    int min = 0, max = 0;
    XDisplayKeycodes(display_.get(), &min, &max);
    const int code = chord.evdev == 0 ? 0 : chord.evdev + kEvdevOffset;
    return code >= min && code <= max ? static_cast<KeyCode>(code) : 0;
  }

  unsigned modifiers_of(const Chord& chord) const {
    unsigned modifiers = 0;
    if (chord.modifiers & kCtrl) modifiers |= ControlMask;
    if (chord.modifiers & kShift) modifiers |= ShiftMask;
    if (chord.modifiers & kAlt) modifiers |= alt_;
    if (chord.modifiers & kSuper) modifiers |= super_;
    return modifiers;
  }

  // Grabs code+modifiers with every lock variant, all or none. Answers the X error code (0: none).
  int grab(KeyCode code, unsigned modifiers, const std::vector<unsigned>& variants) {
    Display* display = display_.get();
    const Window root = DefaultRootWindow(display);
    x11::sync_errors(display);  // forget anything earlier
    for (unsigned v : variants) XGrabKey(display, code, modifiers | v, root, False, GrabModeAsync, GrabModeAsync);
    const int error = x11::sync_errors(display);
    if (error) ungrab(code, modifiers, variants);  // ungrabbing never touches another client's grab
    return error;
  }

  void ungrab(KeyCode code, unsigned modifiers, const std::vector<unsigned>& variants) {
    Display* display = display_.get();
    for (unsigned v : variants) XUngrabKey(display, code, modifiers | v, DefaultRootWindow(display));
    x11::sync_errors(display);
  }

  std::expected<void, std::string> serve(Request& request) {
    const KeyCode code = keycode_of(request.chord);
    if (code == 0) return std::unexpected("key " + request.chord.key + " is not on this keyboard");
    const unsigned modifiers = modifiers_of(request.chord);

    auto same = [&](const Binding& b) { return b.code == code && b.modifiers == modifiers; };
    auto existing = std::find_if(bindings_.begin(), bindings_.end(), same);
    if (!request.grab) {
      if (existing == bindings_.end()) return std::unexpected(chord_text(request.chord) + " is not registered");
      ungrab(code, modifiers, existing->variants);
      bindings_.erase(existing);
      return {};
    }

    const auto variants = lock_variants();
    if (const int error = grab(code, modifiers, variants)) {
      if (existing != bindings_.end()) bindings_.erase(existing);
      if (error == BadAccess) return std::unexpected(chord_text(request.chord) + " is already taken by another application");
      return std::unexpected(x11::error_text(display_.get(), error));
    }
    if (existing != bindings_.end()) {
      existing->handler = std::move(request.handler);
      existing->variants = variants;
    } else {
      bindings_.push_back(Binding{request.chord, code, modifiers, variants, std::move(request.handler)});
    }
    return {};
  }

  // The keyboard or its modifier map changed: grab every chord again where its keycode, its
  // modifier bits or the lock variants differ now.
  void regrab() {
    read_modifiers();
    const auto variants = lock_variants();
    for (auto& b : bindings_) {
      const KeyCode code = keycode_of(b.chord);
      const unsigned modifiers = modifiers_of(b.chord);
      if (code == b.code && modifiers == b.modifiers && variants == b.variants) continue;
      ungrab(b.code, b.modifiers, b.variants);
      b.pressed = false;
      if (code == 0 || grab(code, modifiers, variants) != 0) {
        log::warn(kLogTarget, "hotkey could not be grabbed again after a keyboard change",
                  {{"chord", chord_text(b.chord)}});
        b.variants.clear();  // grabbed again at the next change that lets it
        continue;
      }
      b.code = code;
      b.modifiers = modifiers;
      b.variants = variants;
    }
  }

  void dispatch(XEvent& event) {
    switch (event.type) {
      case KeyPress:
      case KeyRelease: on_key(event); break;
      case MappingNotify:
        XRefreshKeyboardMapping(&event.xmapping);
        regrab();
        break;
      default:
        if (event.type == xkb_event_ && xkb_event_ != 0) {
          const int kind = reinterpret_cast<const XkbEvent&>(event).any.xkb_type;
          if (kind == XkbNewKeyboardNotify || kind == XkbMapNotify) regrab();
        }
        break;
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
  int xkb_event_ = 0;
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
