// The XTest keystroke synthesiser. A character on the current keyboard layout (any shift
// level of the active group that Shift and AltGr reach) is typed with its own key; any other
// character is bound to a spare keycode (one without symbols) for as long as it is needed, then
// the keycode is emptied again. Only spare keycodes change: the rest of the keymap, whatever
// layout it holds by then, is never altered.
//
// Clients translate a key event with the keymap they hold when they process it, and they fetch
// a changed keymap lazily. So a spare keycode may get a new symbol, and the keymap may be put
// back, only once the focused client has processed every key sent so far: the barrier asks it
// with a _NET_WM_PING, which clients answer in order with their other events.
//
// The keys of each stretch of text, and the keymap change they need, are sent under a short
// server grab, after checking that no other client changed the layout or the group since it
// was read (such a change is read again first). So the copy of the keymap the typist writes
// from is the server's own at that moment, and a layout switched meanwhile is never undone.
// The first stretch goes under the grab the keymap was read in. A transcript is typed in as
// few round trips as that allows (about five for one stretch of plain text), since each waits
// for the X server, which is also busy drawing for the window the keys go to.
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "display/x11_display.hpp"
#include "log/log.hpp"
#include "paste/keysyms.hpp"
#include "paste/text_injector.hpp"
#include "paste/typing_turn.hpp"
#include "paste/x11_typist.hpp"

// After the project headers: Xlib's macros (None, Bool, Status) would clash with them.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "paste/x11_keymap.hpp"

namespace sayo::paste {
namespace {

namespace x11 = display::x11;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kPongLimit = 2000ms;   // a client further behind than this counts as hung
constexpr auto kNoPingGrace = 100ms;  // a client that cannot be pinged gets this to catch up
constexpr std::size_t kStretch = 256;  // keys sent under one server grab at most
constexpr auto kHeldKeyLimit = 2000ms;  // a key held longer than this is taken as stuck

struct XkbDeleter {
  void operator()(XkbDescPtr xkb) const noexcept { XkbFreeKeyboard(xkb, 0, True); }
};
using XkbPtr = std::unique_ptr<XkbDescRec, XkbDeleter>;

// Holds the server for a few requests: no other client's request (a layout switch) can come
// between a check of the keymap and the key events sent against it.
class ServerGrab {
 public:
  explicit ServerGrab(Display* d) : d_(d) {}
  ~ServerGrab() { release(); }
  ServerGrab(const ServerGrab&) = delete;
  ServerGrab& operator=(const ServerGrab&) = delete;

  void take() {
    if (held_) return;
    XGrabServer(d_);
    held_ = true;
  }
  void release() {
    if (!held_) return;
    XUngrabServer(d_);
    XFlush(d_);
    held_ = false;
  }
  bool held() const { return held_; }

 private:
  Display* d_;
  bool held_ = false;
};

bool key_down(const char keys[32], int code) { return (keys[code / 8] >> (code % 8)) & 1; }

// The keymap changes to a stretch of text: which spare slots get which keysyms.
struct Plan {
  std::size_t end = 0;
  std::vector<std::pair<std::size_t, KeySym>> changes;  // slot, keysym
  bool evicts = false;  // a slot gives up a keysym the client may still have to translate
};

class XTestTypist final : public Typist {
 public:
  explicit XTestTypist(x11::DisplayPtr display) : display_(std::move(display)) {
    Display* d = display_.get();
    char* names[] = {const_cast<char*>("WM_PROTOCOLS"), const_cast<char*>("_NET_WM_PING")};
    Atom atoms[2] = {};
    XInternAtoms(d, names, 2, False, atoms);
    wm_protocols_ = atoms[0];
    net_wm_ping_ = atoms[1];
    // Pongs come back to the root window.
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    // Layout and group changes made by others while typing.
    int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (XkbQueryExtension(d, &opcode, &xkb_event_, &error, &major, &minor)) {
      const unsigned events = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
      XkbSelectEvents(d, XkbUseCoreKbd, events, events);
      XkbSelectEventDetails(d, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask, XkbGroupStateMask);
    }
  }

  std::expected<void, std::string> text(std::string_view utf8) override {
    const auto syms = keysyms_for_text(utf8);
    if (syms.empty()) return {};
    const auto turn = take_typing_turn();
    if (typing_stopped()) return std::unexpected(std::string(kQuitting));
    Display* d = display_.get();
    x11::sync_errors(d);
    spare_.clear();
    slot_sym_.clear();
    bound_.clear();
    age_.clear();
    writes_.clear();
    level_ = {};

    ServerGrab grab(d);
    const auto deadline = Clock::now() + kHeldKeyLimit;
    for (;;) {
      grab.take();
      if (!read_keyboard()) return std::unexpected(std::string("cannot read the keyboard map"));
      if (!held_key()) break;
      grab.release();
      if (!wait_for_keys_up(deadline)) {
        log::debug(kLogTarget, "a key is still held; typing anyway");
        grab.take();
        if (!read_keyboard()) return std::unexpected(std::string("cannot read the keyboard map"));
        break;
      }
    }
    release_held_modifiers();
    const bool caps = locked_ & LockMask;
    if (caps) XkbLockModifiers(d, XkbUseCoreKbd, LockMask, 0);

    auto typed = type_all(syms, grab);
    grab.release();
    set_levels(false, false);
    give_back();
    xkb_.reset();
    if (caps) XkbLockModifiers(d, XkbUseCoreKbd, LockMask, LockMask);
    // Done once the focused window has handled every key, not when the server has queued them:
    // what follows a dictation (the review window, the clipboard) then does not compete with the
    // window still typing the text.
    if (typed) barrier(false);
    if (const int error = x11::sync_errors(d); error && typed) {
      typed = std::unexpected(x11::error_text(d, error));
    }
    return typed;
  }

 private:
  // --- the keymap as read, and the spare keycodes in use ---

  // Reads the group, the locked modifiers and the keymap afresh. The spare keycodes are those
  // without symbols, plus those this call bound that still carry their symbol; a slot whose
  // keycode was taken over by a new layout is forgotten.
  bool read_keyboard() {
    Display* d = display_.get();
    std::vector<std::pair<KeyCode, KeySym>> ours;
    for (std::size_t slot = 0; slot < spare_.size(); ++slot) {
      if (slot_sym_[slot] != NoSymbol) ours.emplace_back(spare_[slot], slot_sym_[slot]);
    }
    XkbStateRec state{};
    XkbGetState(d, XkbUseCoreKbd, &state);
    locked_ = state.locked_mods;
    xkb_.reset(XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd));
    if (!xkb_) return false;
    XkbDescPtr xkb = xkb_.get();
    // A keysym this call bound is typed through its slot, never as if the layout had it.
    keymap::KeySet borrowed;
    for (auto [code, sym] : ours) borrowed.set(code);
    layout_ = keymap::read_layout(xkb, state.group, locked_, borrowed);

    XQueryKeymap(d, keys_);
    keymap::KeySet down;
    for (int code = 0; code < 256; ++code) down.set(static_cast<std::size_t>(code), key_down(keys_, code));
    spare_ = keymap::empty_keys(xkb, down);
    slot_sym_.assign(spare_.size(), NoSymbol);
    for (auto [code, sym] : ours) {
      if (!keymap::holds_only(xkb, code, sym)) continue;
      spare_.push_back(code);
      slot_sym_.push_back(sym);
    }
    bound_.clear();
    for (std::size_t slot = 0; slot < spare_.size(); ++slot) {
      if (slot_sym_[slot] != NoSymbol) bound_[slot_sym_[slot]] = slot;
    }
    age_.clear();
    for (std::size_t slot = 0; slot < spare_.size(); ++slot) age_.push_back(slot);
    changed_ = false;
    return true;
  }

  // With the server grabbed: whether another client changed the layout or the group since the
  // keymap was read (every event sent so far is in the queue after the round trip).
  bool keyboard_changed() {
    Display* d = display_.get();
    XSync(d, False);
    XEvent event;
    while (XCheckTypedEvent(d, xkb_event_, &event)) note(event);
    writes_.clear();  // their events are all in by now
    return std::exchange(changed_, false);
  }

  // Our own keymap writes come back as map changes carrying the serial of our request (no other
  // client's request can come between while the server is grabbed); anything else is someone
  // else's change.
  void note(const XEvent& event) {
    if (event.type != xkb_event_ || xkb_event_ == 0) return;
    const auto& xkb = reinterpret_cast<const XkbEvent&>(event);
    switch (xkb.any.xkb_type) {
      case XkbNewKeyboardNotify: changed_ = true; break;
      case XkbStateNotify:
        if (xkb.state.changed & XkbGroupStateMask) changed_ = true;
        break;
      case XkbMapNotify: {
        const unsigned long serial = xkb.any.serial;
        const bool ours = std::any_of(writes_.begin(), writes_.end(),
                                      [&](auto w) { return serial >= w.first && serial < w.second; });
        if (!ours) changed_ = true;
        break;
      }
      default: break;
    }
  }

  // --- typing ---

  // `grab` holds the server when the keymap was read under it and nothing was sent since.
  std::expected<void, std::string> type_all(const std::vector<unsigned long>& syms, ServerGrab& grab) {
    std::size_t i = 0;
    while (i < syms.size()) {
      // Between stretches no key is down and the keymap is consistent: the place to stop, after
      // which text() gives every borrowed keycode back as usual.
      if (typing_stopped()) return std::unexpected(std::string(kQuitting));
      const Plan plan = plan_stretch(syms, i);
      if (plan.end == i) {
        char code[16];
        std::snprintf(code, sizeof code, "U+%04lX", syms[i] & 0xFFFFFFUL);
        return std::unexpected(std::string("no spare keycode to type ") + code);
      }
      if (plan.evicts) {
        grab.release();  // the focused client must be able to answer the ping
        barrier();
      }
      if (!grab.held()) {
        grab.take();
        if (keyboard_changed()) {
          set_levels(false, false);
          if (!read_keyboard()) return std::unexpected(std::string("cannot read the keyboard map"));
          continue;  // plan this stretch again on the new layout, still under the grab
        }
      }
      apply(plan.changes);
      for (; i < plan.end; ++i) press(syms[i]);
      grab.release();
    }
    return {};
  }

  // As many keysyms (at most kStretch) as can be typed without taking a spare keycode from a
  // keysym this stretch types. Changes nothing: the plan is applied only if the keymap it was
  // made on still holds.
  Plan plan_stretch(const std::vector<unsigned long>& syms, std::size_t from) const {
    Plan plan;
    std::unordered_set<std::size_t> used;
    std::unordered_map<KeySym, std::size_t> planned;
    std::size_t next = 0;  // into age_: slots by age, least recently used first
    std::size_t end = from;
    for (; end < syms.size() && end - from < kStretch; ++end) {
      const KeySym sym = syms[end];
      if (layout_.places.contains(sym) || planned.contains(sym)) continue;
      if (auto it = bound_.find(sym); it != bound_.end() && !plan_takes(plan, it->second)) {
        used.insert(it->second);
        continue;
      }
      std::optional<std::size_t> slot;
      for (; next < age_.size(); ++next) {
        if (!used.contains(age_[next])) {
          slot = age_[next++];
          break;
        }
      }
      if (!slot) break;
      if (slot_sym_[*slot] != NoSymbol) plan.evicts = true;
      used.insert(*slot);
      planned[sym] = *slot;
      plan.changes.emplace_back(*slot, sym);
    }
    plan.end = end;
    return plan;
  }

  static bool plan_takes(const Plan& plan, std::size_t slot) {
    return std::any_of(plan.changes.begin(), plan.changes.end(), [&](const auto& c) { return c.first == slot; });
  }

  void apply(const std::vector<std::pair<std::size_t, KeySym>>& changes) {
    for (auto [slot, sym] : changes) {
      // The keysym leaving this slot may have been given another slot earlier in this loop.
      if (auto it = bound_.find(slot_sym_[slot]); it != bound_.end() && it->second == slot) bound_.erase(it);
      if (sym != NoSymbol) bound_[sym] = slot;
      touch(slot);
    }
    bind(changes);
  }

  void touch(std::size_t slot) {
    auto it = std::find(age_.begin(), age_.end(), slot);
    if (it != age_.end()) std::rotate(it, it + 1, age_.end());
  }

  // Gives spare keycodes their symbols (NoSymbol: empties them) in one keymap change, so every
  // client reloads its keymap once per stretch rather than once per character (which, with the
  // spare keycodes scattered over the keymap, would keep the whole desktop busy). The change
  // spans the keycodes between the lowest and the highest one touched; called with the server
  // grabbed and the copy checked against it, so the keys in between are sent as they are.
  void bind(const std::vector<std::pair<std::size_t, KeySym>>& changes) {
    if (changes.empty()) return;
    XkbDescPtr xkb = xkb_.get();
    std::vector<int> codes;
    for (auto [slot, sym] : changes) {
      const int code = spare_[slot];
      XkbMapChangesRec touched{};
      int one_level = XkbOneLevelIndex;
      if (sym == NoSymbol) {
        XkbChangeTypesOfKey(xkb, code, 0, XkbGroup1Mask, &one_level, &touched);
      } else if (XkbChangeTypesOfKey(xkb, code, 1, XkbGroup1Mask, &one_level, &touched) == Success) {
        // One group, one level: neither Shift nor the active group changes what it types.
        if (KeySym* syms = XkbResizeKeySyms(xkb, code, 1)) syms[0] = sym;
      }
      slot_sym_[slot] = sym;
      codes.push_back(code);
    }
    const auto [low, high] = std::minmax_element(codes.begin(), codes.end());
    XkbMapChangesRec changed{};
    changed.changed = XkbKeySymsMask;
    changed.first_key_sym = static_cast<KeyCode>(*low);
    changed.num_key_syms = static_cast<unsigned char>(*high - *low + 1);
    Display* d = display_.get();
    const unsigned long first = NextRequest(d);
    XkbChangeMap(d, xkb, &changed);
    writes_.emplace_back(first, NextRequest(d));
  }

  // Empties every spare keycode this call bound, once the client has typed them all. Keycodes
  // a layout change has taken over meanwhile are left as that layout put them.
  void give_back() {
    auto bound = [&] {
      std::vector<std::pair<std::size_t, KeySym>> restore;
      for (std::size_t slot = 0; slot < spare_.size(); ++slot) {
        if (slot_sym_[slot] != NoSymbol) restore.emplace_back(slot, NoSymbol);
      }
      return restore;
    };
    if (bound().empty() || !xkb_) return;
    barrier();
    ServerGrab grab(display_.get());
    grab.take();
    if (keyboard_changed() && !read_keyboard()) return;
    bind(bound());
  }

  void set_levels(bool shift, bool level3) {
    Display* d = display_.get();
    if (shift != level_.shift && layout_.shift_key != 0) {
      XTestFakeKeyEvent(d, layout_.shift_key, shift ? True : False, CurrentTime);
      level_.shift = shift;
    }
    if (level3 != level_.level3 && layout_.level3_key != 0) {
      XTestFakeKeyEvent(d, layout_.level3_key, level3 ? True : False, CurrentTime);
      level_.level3 = level3;
    }
  }

  void tap(KeyCode code) {
    XTestFakeKeyEvent(display_.get(), code, True, CurrentTime);
    XTestFakeKeyEvent(display_.get(), code, False, CurrentTime);
  }

  void press(KeySym sym) {
    if (auto it = layout_.places.find(sym); it != layout_.places.end()) {
      set_levels(it->second.shift, it->second.level3);
      tap(it->second.code);
      return;
    }
    const std::size_t slot = bound_.at(sym);
    set_levels(false, false);  // not needed for the symbol, and Shift+key may mean something to the target
    tap(spare_[slot]);
    touch(slot);
  }

  // A key still down may hold a keyboard grab: a global shortcut's key (Sayo's own hotkey,
  // pressed to stop the recording) makes its client take the whole keyboard until the key is
  // released, and every key typed before that goes to that client instead of the focused
  // window. So typing waits, within a limit, until no key but a modifier is down.
  bool held_key() const {
    const unsigned char* modmap = xkb_->map->modmap;
    for (int code = 0; code < 256; ++code) {
      const bool modifier = modmap && code >= xkb_->min_key_code && code <= xkb_->max_key_code && modmap[code] != 0;
      if (!modifier && key_down(keys_, code)) return true;
    }
    return false;
  }

  // Polls until no key but a modifier (as the keymap last read says) is down; false when the
  // deadline passed first.
  bool wait_for_keys_up(Clock::time_point deadline) {
    while (Clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
      XQueryKeymap(display_.get(), keys_);
      if (!held_key()) return true;
    }
    return false;
  }

  // Modifier keys still down (the user's hands on Ctrl or Shift) would change what the keys
  // type; they are released, and not pressed again afterwards, so none can stick. Reads the
  // keys as read_keyboard found them, under the same grab.
  void release_held_modifiers() {
    const unsigned char* modmap = xkb_->map->modmap;
    if (!modmap) return;
    for (int code = xkb_->min_key_code; code <= xkb_->max_key_code; ++code) {
      if (modmap[code] != 0 && key_down(keys_, code)) {
        XTestFakeKeyEvent(display_.get(), static_cast<unsigned>(code), False, CurrentTime);
      }
    }
  }

  // Returns once the focused client has handled every key event sent so far (or after a
  // time limit, for a client that does not answer; one that cannot be pinged is given
  // kNoPingGrace when `grace`).
  void barrier(bool grace = true) {
    Display* d = display_.get();
    XSync(d, False);
    const Window client = focused_client();
    if (client == 0) {
      if (grace) std::this_thread::sleep_for(kNoPingGrace);
      return;
    }
    XEvent ping{};
    ping.xclient.type = ClientMessage;
    ping.xclient.window = client;
    ping.xclient.message_type = wm_protocols_;
    ping.xclient.format = 32;
    ping.xclient.data.l[0] = static_cast<long>(net_wm_ping_);
    ping.xclient.data.l[1] = static_cast<long>(++ping_serial_);
    ping.xclient.data.l[2] = static_cast<long>(client);
    XSendEvent(d, client, False, NoEventMask, &ping);
    XFlush(d);
    const auto deadline = Clock::now() + kPongLimit;
    for (;;) {
      while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        note(event);
        if (event.type == ClientMessage && event.xclient.message_type == wm_protocols_ &&
            static_cast<Atom>(event.xclient.data.l[0]) == net_wm_ping_ &&
            static_cast<unsigned long>(event.xclient.data.l[1]) == ping_serial_) {
          return;
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) break;
      pollfd fd{ConnectionNumber(d), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(left));
    }
    log::debug(kLogTarget, "focused window did not answer the ping in time");
  }

  // The top-level window that has the focus, when it answers _NET_WM_PING; 0 otherwise.
  Window focused_client() {
    Display* d = display_.get();
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    const Window root = DefaultRootWindow(d);
    for (Window w = focus; w != 0 && w != PointerRoot && w != root;) {
      Atom* protocols = nullptr;
      int count = 0;
      if (XGetWMProtocols(d, w, &protocols, &count)) {
        const bool pings = std::find(protocols, protocols + count, net_wm_ping_) != protocols + count;
        XFree(protocols);
        if (pings) return w;
      }
      Window root_return = 0, parent = 0;
      Window* children = nullptr;
      unsigned int n = 0;
      if (!XQueryTree(d, w, &root_return, &parent, &children, &n)) break;
      if (children) XFree(children);
      w = parent;
    }
    return 0;
  }

  x11::DisplayPtr display_;
  Atom wm_protocols_ = 0;
  Atom net_wm_ping_ = 0;
  int xkb_event_ = 0;
  unsigned long ping_serial_ = 0;
  // State of one text() call:
  XkbPtr xkb_;  // the keymap as read, with the spare keycodes' current symbols
  unsigned locked_ = 0;
  char keys_[32] = {};  // the keys down, as last read
  keymap::Layout layout_;
  std::vector<KeyCode> spare_;
  std::vector<KeySym> slot_sym_;                   // what each spare keycode carries now
  std::unordered_map<KeySym, std::size_t> bound_;  // keysym -> spare slot
  std::vector<std::size_t> age_;                   // spare slots, least recently used first
  struct {
    bool shift = false;
    bool level3 = false;
  } level_;  // the level keys held down now
  bool changed_ = false;  // another client changed the layout since it was read
  // The request serials [first, end) of our keymap writes whose notices may still come.
  std::vector<std::pair<unsigned long, unsigned long>> writes_;
};

}  // namespace

std::expected<std::unique_ptr<Typist>, std::string> Typist::create(const std::string& display_name) {
  auto display = x11::open_display(display_name.empty() ? nullptr : display_name.c_str());
  if (!display) return std::unexpected(display.error());
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display->get(), &event, &error, &major, &minor)) {
    return std::unexpected(std::string("the X server has no XTEST extension"));
  }
  return std::make_unique<XTestTypist>(std::move(*display));
}

}  // namespace sayo::paste
