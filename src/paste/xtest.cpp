// The XTest keystroke synthesiser. A character on the current keyboard layout (first or
// second shift level of the active group) is typed with its own key; any other character is
// bound to a spare keycode (one without symbols) for as long as it is needed, then the keycode
// is emptied again.
//
// Clients translate a key event with the keymap they hold when they process it, and they fetch
// a changed keymap lazily. So a spare keycode may get a new symbol, and the keymap may be put
// back, only once the focused client has processed every key sent so far: the barrier asks it
// with a _NET_WM_PING, which clients answer in order with their other events.
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "hotkey/x11_display.hpp"
#include "log/log.hpp"
#include "paste/paste.hpp"

// After the project headers: Xlib's macros (None, Bool, Status) would clash with them.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace sayo::paste {
namespace {

namespace x11 = hotkey::x11;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kPongLimit = 2000ms;   // a client further behind than this counts as hung
constexpr auto kNoPingGrace = 100ms;  // a client that cannot be pinged gets this to catch up
constexpr std::size_t kFlushEvery = 128;

std::mutex g_typing;  // one injection at a time in this process

struct XkbDeleter {
  void operator()(XkbDescPtr xkb) const noexcept { XkbFreeKeyboard(xkb, 0, True); }
};
using XkbPtr = std::unique_ptr<XkbDescRec, XkbDeleter>;

struct Place {
  KeyCode code;
  bool shift;
};

// The keysyms reachable on the active group with no modifier or with Shift alone, on keys
// whose level depends on Shift and Caps Lock only (so NumLock and AltGr states do not matter).
std::unordered_map<KeySym, Place> reachable_keys(XkbDescPtr xkb, int group) {
  std::unordered_map<KeySym, Place> places;
  for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
    if (group >= XkbKeyNumGroups(xkb, code)) continue;
    const XkbKeyTypePtr type = XkbKeyKeyType(xkb, code, group);
    if (type->mods.mask & ~static_cast<unsigned>(ShiftMask | LockMask)) continue;
    const int width = XkbKeyGroupWidth(xkb, code, group);
    for (bool shift : {false, true}) {
      const unsigned mods = shift ? ShiftMask : 0;
      int level = 0;
      for (int e = 0; e < type->map_count; ++e) {
        const XkbKTMapEntryRec& entry = type->map[e];
        if (entry.active && entry.mods.mask == (mods & type->mods.mask)) level = entry.level;
      }
      if (level >= width) continue;
      const KeySym sym = XkbKeySymEntry(xkb, code, level, group);
      if (sym == NoSymbol) continue;
      auto [it, added] = places.try_emplace(sym, Place{static_cast<KeyCode>(code), shift});
      if (!added && it->second.shift && !shift) it->second = Place{static_cast<KeyCode>(code), shift};
    }
  }
  return places;
}

bool key_down(const char keys[32], int code) { return (keys[code / 8] >> (code % 8)) & 1; }

class XTestTypist final : public Typist {
 public:
  explicit XTestTypist(x11::DisplayPtr display) : display_(std::move(display)) {
    Display* d = display_.get();
    wm_protocols_ = XInternAtom(d, "WM_PROTOCOLS", False);
    net_wm_ping_ = XInternAtom(d, "_NET_WM_PING", False);
    // Pongs come back to the root window.
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  }

  std::expected<void, std::string> text(std::string_view utf8) override {
    const auto syms = keysyms_for_text(utf8);
    if (syms.empty()) return {};
    std::lock_guard serial(g_typing);
    Display* d = display_.get();
    x11::sync_errors(d);

    XkbStateRec state{};
    XkbGetState(d, XkbUseCoreKbd, &state);
    xkb_.reset(XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd));
    if (!xkb_) return std::unexpected(std::string("cannot read the keyboard map"));
    XkbDescPtr xkb = xkb_.get();
    places_ = reachable_keys(xkb, state.group);
    char keys[32] = {};
    XQueryKeymap(d, keys);
    spare_.clear();
    for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
      if (XkbKeyNumSyms(xkb, code) == 0 && !key_down(keys, code)) spare_.push_back(static_cast<KeyCode>(code));
    }
    slot_sym_.assign(spare_.size(), NoSymbol);
    bound_.clear();
    age_.clear();
    since_flush_ = 0;
    shift_key_ = XKeysymToKeycode(d, XK_Shift_L);
    shift_down_ = false;

    release_held_modifiers(keys);
    const bool caps = state.locked_mods & LockMask;
    if (caps) XkbLockModifiers(d, XkbUseCoreKbd, LockMask, 0);

    auto typed = type_all(syms);

    set_shift(false);
    std::vector<std::pair<std::size_t, KeySym>> restore;
    for (std::size_t slot = 0; slot < spare_.size(); ++slot) {
      if (slot_sym_[slot] != NoSymbol) restore.emplace_back(slot, NoSymbol);
    }
    if (!restore.empty()) {
      barrier();
      bind(restore);
    }
    xkb_.reset();
    if (caps) XkbLockModifiers(d, XkbUseCoreKbd, LockMask, LockMask);
    if (const int error = x11::sync_errors(d); error && typed) {
      typed = std::unexpected(x11::error_text(d, error));
    }
    return typed;
  }

 private:
  std::expected<void, std::string> type_all(const std::vector<unsigned long>& syms) {
    std::size_t i = 0;
    while (i < syms.size()) {
      // A segment: as many keysyms as fit on the keyboard without taking a spare keycode
      // from a keysym this segment types.
      std::unordered_set<std::size_t> used;
      std::vector<std::pair<std::size_t, KeySym>> changes;
      bool evicts = false;
      std::size_t next_free = 0;
      std::size_t end = i;
      for (; end < syms.size(); ++end) {
        const KeySym sym = syms[end];
        if (places_.contains(sym)) continue;
        if (auto it = bound_.find(sym); it != bound_.end()) {
          used.insert(it->second);
          continue;
        }
        // Prefer an empty keycode, then the one whose symbol was typed longest ago.
        std::optional<std::size_t> slot;
        for (; next_free < order_size(); ++next_free) {
          const std::size_t candidate = slot_by_age(next_free);
          if (!used.contains(candidate)) {
            slot = candidate;
            ++next_free;
            break;
          }
        }
        if (!slot) break;
        if (slot_sym_[*slot] != NoSymbol) {
          evicts = true;
          bound_.erase(slot_sym_[*slot]);
        }
        used.insert(*slot);
        bound_[sym] = *slot;
        slot_sym_[*slot] = sym;
        changes.emplace_back(*slot, sym);
      }
      if (end == i) {
        char code[16];
        std::snprintf(code, sizeof code, "U+%04lX", syms[i] & 0xFFFFFFUL);
        return std::unexpected(std::string("no spare keycode to type ") + code);
      }
      if (evicts) barrier();
      bind(changes);
      for (auto [slot, sym] : changes) touch(slot);
      for (; i < end; ++i) press(syms[i]);
      XFlush(display_.get());
    }
    return {};
  }

  // Spare slots by age: never used first (in keycode order), then least recently used.
  std::size_t order_size() const { return spare_.size(); }
  std::size_t slot_by_age(std::size_t n) {
    if (age_.empty()) {
      for (std::size_t s = 0; s < spare_.size(); ++s) age_.push_back(s);
    }
    return age_[n];
  }
  void touch(std::size_t slot) {
    auto it = std::find(age_.begin(), age_.end(), slot);
    if (it != age_.end()) std::rotate(it, it + 1, age_.end());
  }

  // Gives spare keycodes their symbols (NoSymbol: empties them) in one keymap change, so
  // every client reloads its keymap once per batch rather than once per character. The
  // change spans the keycodes between the lowest and the highest one touched; the keys in
  // between are sent back exactly as they were read.
  void bind(const std::vector<std::pair<std::size_t, KeySym>>& changes) {
    if (changes.empty()) return;
    XkbDescPtr xkb = xkb_.get();
    XkbMapChangesRec touched{};
    int low = xkb->max_key_code, high = xkb->min_key_code;
    for (auto [slot, sym] : changes) {
      const int code = spare_[slot];
      int one_level = XkbOneLevelIndex;
      if (sym == NoSymbol) {
        XkbChangeTypesOfKey(xkb, code, 0, XkbGroup1Mask, &one_level, &touched);
        slot_sym_[slot] = NoSymbol;
      } else if (XkbChangeTypesOfKey(xkb, code, 1, XkbGroup1Mask, &one_level, &touched) == Success) {
        // One group, one level: neither Shift nor the active group changes what it types.
        if (KeySym* syms = XkbResizeKeySyms(xkb, code, 1)) syms[0] = sym;
      }
      low = std::min(low, code);
      high = std::max(high, code);
    }
    XkbMapChangesRec changed{};
    changed.changed = XkbKeySymsMask;
    changed.first_key_sym = static_cast<KeyCode>(low);
    changed.num_key_syms = static_cast<unsigned char>(high - low + 1);
    XkbChangeMap(display_.get(), xkb, &changed);
  }

  void set_shift(bool down) {
    if (down == shift_down_ || shift_key_ == 0) return;
    XTestFakeKeyEvent(display_.get(), shift_key_, down ? True : False, CurrentTime);
    shift_down_ = down;
  }

  void tap(KeyCode code) {
    XTestFakeKeyEvent(display_.get(), code, True, CurrentTime);
    XTestFakeKeyEvent(display_.get(), code, False, CurrentTime);
    if (++since_flush_ >= kFlushEvery) {
      XFlush(display_.get());
      since_flush_ = 0;
    }
  }

  void press(KeySym sym) {
    if (auto it = places_.find(sym); it != places_.end()) {
      set_shift(it->second.shift);
      tap(it->second.code);
      return;
    }
    const std::size_t slot = bound_.at(sym);
    set_shift(false);  // not needed for the symbol, and Shift+key may mean something to the target
    tap(spare_[slot]);
    touch(slot);
  }

  // Modifier keys still down (the user's hands on Ctrl or Shift) would change what the keys
  // type; they are released, and not pressed again afterwards, so none can stick.
  void release_held_modifiers(const char keys[32]) {
    Display* d = display_.get();
    const x11::ModifierMapPtr map(XGetModifierMapping(d));
    if (!map) return;
    for (int i = 0; i < 8 * map->max_keypermod; ++i) {
      const KeyCode code = map->modifiermap[i];
      if (code != 0 && key_down(keys, code)) XTestFakeKeyEvent(d, code, False, CurrentTime);
    }
  }

  // Returns once the focused client has handled every key event sent so far (or after a
  // time limit, for a client that cannot be pinged or does not answer).
  void barrier() {
    Display* d = display_.get();
    XSync(d, False);
    const Window client = focused_client();
    if (client == 0) {
      std::this_thread::sleep_for(kNoPingGrace);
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
  unsigned long ping_serial_ = 0;
  // State of one text() call:
  XkbPtr xkb_;  // the keymap as read, with the spare keycodes' current symbols
  std::unordered_map<KeySym, Place> places_;
  std::vector<KeyCode> spare_;
  std::vector<KeySym> slot_sym_;                // what each spare keycode carries now
  std::unordered_map<KeySym, std::size_t> bound_;  // keysym -> spare slot
  std::vector<std::size_t> age_;                 // spare slots, least recently used first
  KeyCode shift_key_ = 0;
  bool shift_down_ = false;
  std::size_t since_flush_ = 0;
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
