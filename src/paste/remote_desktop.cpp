#include "paste/remote_desktop.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "log/log.hpp"
#include "paste/compositor_keymap.hpp"
#include "paste/keysyms.hpp"
#include "paste/layout_keys.hpp"
#include "paste/typing_runs.hpp"
#include "paste/typing_turn.hpp"

namespace sayo::paste {
namespace {

using namespace std::chrono_literals;
using display::GVariantPtr;
using Clock = std::chrono::steady_clock;

constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr std::uint32_t kKeyboard = 1;       // device type
constexpr std::uint32_t kPersistUntilRevoked = 2;
constexpr auto kHeldKeyLimit = 2s;           // for the hotkey's keys to come up
constexpr auto kPasteReadLimit = 3s;         // for the focused application to take a paste
constexpr auto kUnobservedPaste = 300ms;     // a paste through a clipboard that cannot tell when it was read
// Set through the toolkit (XWayland), the clipboard reaches Wayland applications only once the
// compositor has taken the new X11 selection over, a moment later; nothing tells when.
constexpr auto kToolkitClipboardHandover = 250ms;
// An application inserts a paste only after it saw the end of the data, a moment after it read
// the data itself, and a new clipboard content that comes first (the next transcript's paste or
// clipboard copy) can make it read the paste again from the new content (GTK does); keys sent
// before that moment can land before the paste. Nothing shows that moment from outside, so the
// next text waits until twice as long as the paste took the application has passed, within
// these bounds. Dictations a user makes are seconds apart, so this costs them nothing.
constexpr auto kPasteSettleMin = 100ms;
constexpr auto kPasteSettleMax = 2s;
constexpr std::uint32_t kLeftControl = 29;   // evdev, when the layout names no Control key
constexpr std::uint32_t kLeftShift = 42;     // evdev
// A seat without a keyboard (GNOME's, with none plugged in) gets one with a remote-desktop
// session's first key, which is lost; the focused application takes the new keyboard up to a
// second after the seat shows it (300 ms were not always enough).
constexpr auto kKeyboardLimit = 2s;
constexpr auto kNewKeyboardSettle = 1000ms;
enum : std::uint32_t { kReleased = 0, kPressed = 1 };

constexpr std::string_view kOnClipboard = " The transcript is on the clipboard.";

// The desktop's own bus, where Plasma answers: the session bus, or the one at `address` (the
// portal's), connected once.
display::GObjectPtr<GDBusConnection> desktop_bus(const std::string& address) {
  if (address.empty()) return display::GObjectPtr<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  static std::mutex mutex;
  static std::string connected_to;
  static display::GObjectPtr<GDBusConnection> connection;
  std::lock_guard lock(mutex);
  if (!connection || connected_to != address || g_dbus_connection_is_closed(connection.get())) {
    connection.reset(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr));
    connected_to = address;
  }
  return connection ? display::GObjectPtr<GDBusConnection>(G_DBUS_CONNECTION(g_object_ref(connection.get())))
                    : display::GObjectPtr<GDBusConnection>();
}

// The active layout of a KDE Plasma session (its keyboard layouts are the keymap's groups); none
// elsewhere, or when Plasma does not answer at once.
std::optional<xkb_layout_index_t> plasma_layout(const std::string& bus_address) {
  display::GObjectPtr<GDBusConnection> bus = desktop_bus(bus_address);
  if (!bus) return std::nullopt;
  GVariantPtr reply(g_dbus_connection_call_sync(bus.get(), "org.kde.keyboard", "/Layouts", "org.kde.KeyboardLayouts",
                                                "getLayout", nullptr, G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, 500, nullptr, nullptr));
  if (!reply) return std::nullopt;
  guint32 index = 0;
  g_variant_get(reply.get(), "(u)", &index);
  return index;
}

// What the portal says of the session, heard on its thread: kept apart from State's mutex, which
// a text holds while it waits for that thread's answers.
struct SessionWatch {
  std::mutex mutex;
  std::string live;   // the session's handle while it stands
  bool gone = false;  // the portal closed it, or left the bus

  void started(const std::string& handle) {
    std::lock_guard lock(mutex);
    live = handle;
    gone = false;
  }
  void ended() {
    std::lock_guard lock(mutex);
    live.clear();
    gone = false;
  }
  void closed(std::string_view handle) {
    std::lock_guard lock(mutex);
    if (!live.empty() && handle == live) gone = true;
  }
  void portal_changed() {
    std::lock_guard lock(mutex);
    if (!live.empty()) gone = true;
  }
  bool is_gone() {
    std::lock_guard lock(mutex);
    return gone;
  }
};

}  // namespace

struct RemoteDesktopTyping::State {
  RemoteDesktopOptions options;
  std::uint32_t version = 1;

  // Written under `mutex`, read without it: the pages ask while a dialog or a long text holds it.
  std::atomic<TypingPermission> permission{TypingPermission::unknown};
  mutable std::mutex mutex;  // one typing or permission request at a time; guards what follows
  std::optional<std::string> session;  // the portal session's handle, once started
  std::shared_ptr<SessionWatch> watch = std::make_shared<SessionWatch>();
  display::Portal::Subscription closed_signal, owner_change;
  bool session_refused = false;  // a call of this text was refused for the session itself
  std::unique_ptr<CompositorKeymap> keymap;
  // What the layout types, read from keymap->serial() on `group`.
  std::optional<LayoutKeys> keys;
  std::uint64_t keys_serial = 0;
  std::optional<xkb_layout_index_t> keys_group;

  // ---- the portal session ----

  std::string refusal(std::string_view why) const {
    return "The desktop did not let Sayo type (" + std::string(why) +
           "); allow typing when the desktop asks, or with \u201cAllow typing\u201d in Sayo's setup.";
  }

  // Opens and starts the session; the desktop may show its dialog here. Locked.
  std::expected<void, std::string> start_session() {
    display::Portal& portal = *options.portal;
    const std::string token = display::Portal::new_token();
    GVariantBuilder create;
    g_variant_builder_init(&create, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&create, "{sv}", "session_handle_token", g_variant_new_string(token.c_str()));
    auto created = portal.request(kRemoteDesktop, "CreateSession", nullptr, g_variant_builder_end(&create),
                                  options.call_limit);
    if (!created) return std::unexpected(created.error());
    if (!created->granted()) return std::unexpected(refusal(display::response_text(created->code)));
    const char* handle_text = nullptr;
    std::string handle = g_variant_lookup(created->results.get(), "session_handle", "&s", &handle_text)
                             ? std::string(handle_text)
                             : portal.session_handle(token);

    auto fail = [&](std::string error) -> std::expected<void, std::string> {
      portal.close_session(handle);
      return std::unexpected(std::move(error));
    };
    GVariantBuilder select;
    g_variant_builder_init(&select, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&select, "{sv}", "types", g_variant_new_uint32(kKeyboard));
    std::optional<std::string> restore;
    if (version >= 2) {
      // Remembered until the user takes it back, so the desktop asks once.
      g_variant_builder_add(&select, "{sv}", "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
      if (options.tokens) restore = options.tokens->get(display::kRemoteDesktopRestoreToken);
      if (restore) g_variant_builder_add(&select, "{sv}", "restore_token", g_variant_new_string(restore->c_str()));
    }
    auto selected = portal.request(kRemoteDesktop, "SelectDevices", g_variant_new("(o)", handle.c_str()),
                                   g_variant_builder_end(&select), options.call_limit);
    if (!selected) return fail(selected.error());
    if (!selected->granted()) return fail(refusal(display::response_text(selected->code)));

    auto started = portal.request(kRemoteDesktop, "Start", g_variant_new("(os)", handle.c_str(), ""), nullptr,
                                  options.permission_limit);
    if (!started) return fail(started.error());
    if (!started->granted()) {
      permission = TypingPermission::refused;
      // A token the desktop no longer honours is not offered again.
      if (restore && options.tokens) (void)options.tokens->set(display::kRemoteDesktopRestoreToken, std::nullopt);
      return fail(refusal(display::response_text(started->code)));
    }
    guint32 devices = 0;
    if (g_variant_lookup(started->results.get(), "devices", "u", &devices) && !(devices & kKeyboard)) {
      permission = TypingPermission::refused;
      return fail(refusal("the keyboard was not granted"));
    }
    const char* new_token = nullptr;
    if (options.tokens && g_variant_lookup(started->results.get(), "restore_token", "&s", &new_token)) {
      if (auto stored = options.tokens->set(display::kRemoteDesktopRestoreToken, std::string(new_token)); !stored) {
        log::warn(kLogTarget, "typing permission not remembered", {{"err", stored.error()}});
      }
    }
    watch->started(handle);
    session = std::move(handle);
    permission = TypingPermission::granted;
    log::info(kLogTarget, "remote desktop session started", {{"remembered", version >= 2}});
    return {};
  }

  std::expected<void, std::string> ensure_session() {
    if (session && watch->is_gone()) forget_session();
    if (session) return {};
    return start_session();
  }

  void drop_session() {
    if (session) options.portal->close_session(*session);
    session.reset();
    watch->ended();
  }

  // The portal ended the session (closed it, refused it, or restarted): nothing to close.
  void forget_session() {
    session.reset();
    watch->ended();
    log::info(kLogTarget, "remote desktop session ended by the desktop");
  }

  // ---- keys ----

  bool sent_any = false;  // a key of this text reached the portal

  // Sends one key event and waits for the portal's answer. The portal handles calls on threads
  // of its own, so a call sent before the previous one was answered may overtake it (with two
  // in flight, keys came out of order in every run of bench_typing_wayland): keys go one at a
  // time. The first answer also tells whether the session still stands.
  std::expected<void, std::string> send_key(std::uint32_t code, std::uint32_t state) {
    auto done = options.portal->call(display::kPortalPath, kRemoteDesktop, "NotifyKeyboardKeycode",
                                     g_variant_new("(oa{sv}iu)", session->c_str(), nullptr,
                                                   static_cast<gint32>(code), state),
                                     options.call_limit);
    if (!done) {
      if (done.error().refused || done.error().no_portal) session_refused = true;
      return std::unexpected(done.error().text);
    }
    sent_any = true;
    return {};
  }

  // The layout as the compositor has it now; none when it cannot be known (no keymap, or
  // several layouts and no way to tell the active one): then everything is pasted.
  const LayoutKeys* layout() {
    if (!keymap) {
      auto opened = CompositorKeymap::open(options.display_name);
      if (!opened) return nullptr;
      keymap = std::move(*opened);
    }
    if (!keymap->refresh()) {
      keymap.reset();
      return nullptr;
    }
    xkb_keymap* current = keymap->keymap();
    if (!current) return nullptr;
    std::optional<xkb_layout_index_t> group;
    if (xkb_keymap_num_layouts(current) == 1) group = 0;
    else group = plasma_layout(options.portal->bus_address());
    if (!group || *group >= xkb_keymap_num_layouts(current)) return nullptr;
    if (!keys || keys_serial != keymap->serial() || keys_group != group) {
      keys = read_layout_keys(current, *group);
      keys_serial = keymap->serial();
      keys_group = group;
    }
    return &*keys;
  }

  struct Levels {
    bool shift = false;
    bool level3 = false;
  };
  std::expected<void, std::string> set_levels(const LayoutKeys& layout, Levels& held, Levels wanted) {
    std::expected<void, std::string> sent;
    if (held.shift != wanted.shift && layout.shift) sent = send_key(layout.shift, wanted.shift ? kPressed : kReleased);
    if (sent && held.level3 != wanted.level3 && layout.level3) {
      sent = send_key(layout.level3, wanted.level3 ? kPressed : kReleased);
    }
    if (sent) held = wanted;
    return sent;
  }

  // Presses the keys of syms[from, end), each on its place in `layout`; a level key stays down
  // across the characters that need it.
  std::expected<void, std::string> type_run(const std::vector<unsigned long>& syms, std::size_t from, std::size_t end,
                                            const LayoutKeys& layout) {
    Levels held;
    for (std::size_t i = from; i < end; ++i) {
      const KeyPlace& place = layout.places.at(syms[i]);
      if (auto sent = set_levels(layout, held, {place.shift, place.level3}); !sent) return sent;
      if (auto sent = send_key(place.code, kPressed); !sent) return sent;
      if (auto sent = send_key(place.code, kReleased); !sent) return sent;
    }
    return set_levels(layout, held, {});
  }

  // What the clipboard holds since this typist last set it; none when that is not known (not
  // set yet, or a set that failed).
  std::optional<std::string> clipboard_holds;
  Clock::time_point paste_settles_at{};  // the last paste is inserted by then (see kPasteSettleMin)

  std::expected<void, std::string> set_clipboard(const std::string& text) {
    clipboard_holds.reset();
    std::expected<void, std::string> set = std::unexpected(std::string("no clipboard"));
    if (options.clipboard) set = options.clipboard->set(text);
    else if (options.set_clipboard) set = options.set_clipboard(text);
    if (set) clipboard_holds = text;
    return set;
  }

  // Pastes `text`: the clipboard holds it, then Ctrl+V, then the wait until the focused
  // application took it.
  std::expected<void, std::string> paste(const std::string& text, const LayoutKeys* layout) {
    if (auto set = set_clipboard(text); !set) return std::unexpected("cannot paste: " + set.error());
    if (!options.clipboard) std::this_thread::sleep_for(kToolkitClipboardHandover);
    const auto asked = Clock::now();
    const std::uint32_t control = layout && layout->control ? layout->control : kLeftControl;
    std::uint32_t v = 0;
    if (layout) {
      if (auto it = layout->places.find('v'); it != layout->places.end() && !it->second.shift && !it->second.level3) {
        v = it->second.code;
      }
    }
    if (v == 0) v = 47;  // where V is on most layouts (evdev KEY_V)
    if (auto sent = send_key(control, kPressed); !sent) return sent;
    // A clipboard manager (Klipper) reads every new content at once: only a read that begins
    // after this point can be the paste.
    if (options.clipboard) {
      if (auto counting = options.clipboard->count_reads_from_now(); !counting) {
        (void)send_key(control, kReleased);
        return std::unexpected("cannot paste: " + counting.error());
      }
    }
    for (auto [code, state] : {std::pair{v, kPressed}, {v, kReleased}, {control, kReleased}}) {
      if (auto sent = send_key(code, state); !sent) return sent;
    }
    if (!options.clipboard) {
      std::this_thread::sleep_for(kUnobservedPaste);
      return {};
    }
    if (!options.clipboard->wait_for_read(Clock::now() + kPasteReadLimit)) {
      return std::unexpected(std::string("the focused application did not take the pasted text"));
    }
    const auto now = Clock::now();
    paste_settles_at = now + std::clamp<Clock::duration>(2 * (now - asked), kPasteSettleMin, kPasteSettleMax);
    return {};
  }

  // After a paste, and after a failure: the clipboard holds the transcript (the whole text pasted
  // at once holds it already). Not before the last paste has settled: an application that sees
  // a new content while it takes the paste may read that one instead (GTK does), and would
  // insert the whole transcript after the part typed as keys.
  void restore_clipboard(const std::string& text) {
    if (clipboard_holds == text || (!options.clipboard && !options.set_clipboard)) return;
    if (Clock::now() < paste_settles_at) std::this_thread::sleep_until(paste_settles_at);
    if (auto restored = set_clipboard(text); !restored) {
      log::warn(kLogTarget, "clipboard not restored after a paste", {{"err", restored.error()}});
    }
  }

  // A seat without a keyboard gets one from a key that types nothing (Shift), so the text's
  // keys are not lost; where none comes, nothing could be typed, and the text fails.
  // The keymap is read anew first: the seat loses its keyboard when the session that made it
  // ends, and a new session starts without one.
  std::expected<void, std::string> wake_keyboard() {
    layout();
    if (!keymap || keymap->keymap()) return {};
    if (auto sent = send_key(kLeftShift, kPressed); !sent) return sent;
    if (auto sent = send_key(kLeftShift, kReleased); !sent) return sent;
    if (!keymap->wait_for_keyboard(Clock::now() + kKeyboardLimit)) {
      // A session whose keys make no keyboard reaches nothing: the desktop ended it without a
      // word (GNOME's portal keeps taking its keys), and a new session may type the text.
      session_refused = true;
      return std::unexpected(std::string("the desktop gave its seat no keyboard for Sayo's keys"));
    }
    log::debug(kLogTarget, "the seat's keyboard woke");
    std::this_thread::sleep_for(kNewKeyboardSettle);
    return {};
  }

  // Keys while the layout has every character still to come, else the rest in one paste
  // (typing_runs.hpp says why). True when it pasted.
  std::expected<bool, std::string> type_text(const std::vector<unsigned long>& syms) {
    std::size_t i = 0;
    auto woken = wake_keyboard();
    sent_any = false;  // the waking key types nothing
    if (!woken) return std::unexpected(woken.error());
    while (i < syms.size()) {
      // Between runs every key is up: a place to stop.
      if (typing_stopped()) return std::unexpected(std::string(kQuitting));
      // Read for every run: a layout switched meanwhile is what the next run is typed on.
      const LayoutKeys* keys_now = layout();
      static const LayoutKeys kNone;
      const Run run = next_run(syms, i, keys_now ? *keys_now : kNone);
      if (run.paste) {
        std::string rest;
        for (std::size_t k = i; k < run.end; ++k) rest += text_of_keysym(syms[k]);
        if (auto done = paste(rest, keys_now); !done) return std::unexpected(done.error());
        return true;
      }
      if (auto done = type_run(syms, i, run.end, *keys_now); !done) return std::unexpected(done.error());
      i = run.end;
    }
    return false;
  }
};

RemoteDesktopTyping::RemoteDesktopTyping(std::unique_ptr<State> state) : state_(std::move(state)) {}

RemoteDesktopTyping::~RemoteDesktopTyping() {
  std::lock_guard lock(state_->mutex);
  state_->drop_session();
}

std::expected<std::shared_ptr<RemoteDesktopTyping>, std::string> RemoteDesktopTyping::open(RemoteDesktopOptions options) {
  if (!options.portal) return std::unexpected(std::string("no desktop portal"));
  auto version = options.portal->version(kRemoteDesktop, options.call_limit);
  if (!version) return std::unexpected("the desktop offers no remote-desktop portal (" + version.error() + ")");
  auto state = std::make_unique<State>();
  state->version = *version;
  // Whether the portal offers a keyboard at all.
  auto types = options.portal->call(display::kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                                    g_variant_new("(ss)", kRemoteDesktop, "AvailableDeviceTypes"), options.call_limit);
  if (types) {
    GVariant* boxed = nullptr;
    g_variant_get(types->get(), "(v)", &boxed);
    GVariantPtr value(boxed);
    if (value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32) && !(g_variant_get_uint32(value.get()) & kKeyboard)) {
      return std::unexpected(std::string("the desktop's remote-desktop portal offers no keyboard"));
    }
  }
  state->options = std::move(options);
  auto& portal = *state->options.portal;
  state->closed_signal = portal.subscribe(display::kSessionInterface, "Closed",
                                          [watch = state->watch](std::string_view path, GVariant*) { watch->closed(path); });
  // A portal that left the bus or restarted knows none of its sessions.
  state->owner_change = portal.watch_owner([watch = state->watch](bool) { watch->portal_changed(); });
  return std::shared_ptr<RemoteDesktopTyping>(new RemoteDesktopTyping(std::move(state)));
}

std::expected<state::InjectorKind, std::string> RemoteDesktopTyping::inject(const std::string& text) {
  const auto syms = keysyms_for_text(text);
  if (syms.empty()) return state::InjectorKind::direct;
  State& s = *state_;
  const auto turn = take_typing_turn();
  std::lock_guard lock(s.mutex);
  if (typing_stopped()) return std::unexpected(std::string(kQuitting));
  s.clipboard_holds.reset();  // the user may have copied something since the last text
  if (s.options.wait_for_keys_up) s.options.wait_for_keys_up(Clock::now() + kHeldKeyLimit);
  if (Clock::now() < s.paste_settles_at) std::this_thread::sleep_until(s.paste_settles_at);
  auto failed = [&](const std::string& error) -> std::expected<state::InjectorKind, std::string> {
    // Whatever was pasted last, the clipboard holds the transcript again.
    s.restore_clipboard(text);
    const bool sentence = !error.empty() && error.back() == '.';
    return std::unexpected((sentence ? error : "Sayo could not type through the desktop's remote-desktop portal: " +
                                                   error + ".") +
                           std::string(kOnClipboard));
  };
  const bool kept_session = s.session && !s.watch->is_gone();
  if (auto started = s.ensure_session(); !started) return failed(started.error());
  s.session_refused = false;
  auto typed = s.type_text(syms);
  // Only the portal saying so ends the session: where the desktop does not remember the
  // permission, a new session brings its dialog back.
  if (!typed && (s.session_refused || s.watch->is_gone())) {
    const bool typed_some = s.sent_any;
    s.forget_session();
    if (kept_session && !typed_some && !typing_stopped()) {
      // The session kept from before is gone and nothing of the text was typed yet: a new
      // session types it.
      if (auto started = s.ensure_session(); !started) return failed(started.error());
      s.session_refused = false;
      typed = s.type_text(syms);
      if (!typed && s.session_refused) s.forget_session();
    }
  }
  if (!typed) return failed(typed.error());
  if (*typed) s.restore_clipboard(text);
  return *typed ? state::InjectorKind::clipboard_paste : state::InjectorKind::direct;
}

std::expected<void, std::string> RemoteDesktopTyping::request_permission() {
  std::lock_guard lock(state_->mutex);
  return state_->ensure_session();
}

TypingPermission RemoteDesktopTyping::permission() const {
  return state_->permission.load();
}

bool RemoteDesktopTyping::remembers_permission() const {
  // Both are set once, in open().
  return state_->version >= 2 && state_->options.tokens != nullptr;
}

}  // namespace sayo::paste
