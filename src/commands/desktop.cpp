/*
 * Chooses how this desktop session receives the hotkey and types text, and reports those choices.
 * DesktopSession is the shared record: choose_typing and choose_hotkey read the session from it,
 * and the typing functions store their results there for the log, the permission request and the
 * JSON report. On X11 typing is settled at once; on Wayland choose_typing hands out a placeholder
 * that finish_typing must later fill. One mutex guards the changing fields and another the portal
 * connection, which is opened on first use and shared.
 */
#include "commands/desktop.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "display/portal.hpp"
#include "display/portal_tokens.hpp"
#include "log/log.hpp"
#include "paste/paste.hpp"
#include "paste/remote_desktop.hpp"
#include "paste/wayland_choice.hpp"
#include "paths/paths.hpp"
#include "state/events.hpp"

namespace sayo::commands {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTarget = "sayo_desktop_lib::commands";
constexpr const char* kGlobalShortcuts = "org.freedesktop.portal.GlobalShortcuts";
// How long start-up waits for the portal to say whether it offers global shortcuts.
constexpr auto kPortalCheckLimit = 10s;
// How long a transcript waits for a Wayland session's typist to be chosen at start-up.
constexpr auto kTypingChoiceLimit = 30s;

}  // namespace

// The return after the switch covers a value outside the enum; leaving a new path out of the
// switch would report it as "x11".
std::string_view hotkey_path_name(HotkeyPath path) {
  switch (path) {
    case HotkeyPath::x11: return "x11";
    case HotkeyPath::portal: return "portal";
    case HotkeyPath::command: return "command";
  }
  return "x11";
}

DesktopSession::DesktopSession(display::SessionInfo session, std::filesystem::path settings_file,
                               std::string toggle_command)
    : session_(std::move(session)),
      settings_file_(std::move(settings_file)),
      toggle_command_(std::move(toggle_command)) {}

std::filesystem::path DesktopSession::tokens_file() const { return display::portal_tokens_beside(settings_file_); }

// The lock is held while the portal opens, so a second caller waits for that result instead of
// opening another connection. It is separate from mutex_, so a slow open does not hold up
// note_hotkey or the getters.
std::shared_ptr<display::Portal> DesktopSession::portal() {
  std::lock_guard lock(portal_mutex_);
  if (portal_ || portal_failed_) return portal_;
  auto opened = display::Portal::open(display::Millis(5000), session_.desktop_bus);
  if (!opened) {
    // A failure is remembered: later calls return null at once rather than wait and warn again.
    // There is no retry for the life of this object.
    portal_failed_ = true;
    log::warn(kTarget, "desktop portals unreachable", {{"err", opened.error()}});
    return nullptr;
  }
  portal_ = *opened;
  return portal_;
}

void DesktopSession::set_typing(std::string name) {
  std::lock_guard lock(mutex_);
  typing_ = std::move(name);
}

std::string DesktopSession::typing() const {
  std::lock_guard lock(mutex_);
  return typing_;
}

void DesktopSession::set_hotkey(HotkeyPath path) {
  std::lock_guard lock(mutex_);
  hotkey_ = path;
}

std::optional<HotkeyPath> DesktopSession::hotkey() const {
  std::lock_guard lock(mutex_);
  return hotkey_;
}

// Each release restarts the settling time that wait_for_hotkey_up measures from; a press only
// marks the key as down. Waiters are notified after the lock is dropped, so they do not wake just
// to block on it.
void DesktopSession::note_hotkey(state::HotkeyEdge edge) {
  {
    std::lock_guard lock(mutex_);
    hotkey_down_ = edge == state::HotkeyEdge::pressed;
    if (!hotkey_down_) released_at_ = std::chrono::steady_clock::now();
  }
  hotkey_changed_.notify_all();
}

void DesktopSession::wait_for_hotkey_up(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  // The predicate is checked before waiting, so a key that is already up passes straight on. If
  // the key is still down at the deadline, the function returns and the caller goes ahead anyway.
  if (!hotkey_changed_.wait_until(lock, deadline, [this] { return !hotkey_down_; })) return;
  // The settling time counts from the release, not from this call, so a release long enough ago
  // costs no wait. The deadline caps it.
  const auto settled = std::min(released_at_ + kModifiersSettle, deadline);
  // Sleeping with the lock held would block note_hotkey and the getters. A press that arrives
  // during the sleep is not noticed here.
  lock.unlock();
  std::this_thread::sleep_until(settled);
}

void DesktopSession::set_pending_typing(std::shared_ptr<paste::PendingInjector> pending) {
  std::lock_guard lock(mutex_);
  pending_typing_ = std::move(pending);
}

std::shared_ptr<paste::PendingInjector> DesktopSession::pending_typing() const {
  std::lock_guard lock(mutex_);
  return pending_typing_;
}

void DesktopSession::set_remote_desktop(std::shared_ptr<paste::RemoteDesktopTyping> typing) {
  std::lock_guard lock(mutex_);
  remote_desktop_ = std::move(typing);
}

std::shared_ptr<paste::RemoteDesktopTyping> DesktopSession::remote_desktop() const {
  std::lock_guard lock(mutex_);
  return remote_desktop_;
}

TypingChoice choose_typing(DesktopSession& desktop) {
  if (!desktop.session().wayland()) {
    TypingChoice choice{"x11", paste::make_x11_injector()};
    desktop.set_typing(choice.name);
    return choice;
  }
  // Choosing waits for the compositor and the portal: finish_typing does it on the start-up task.
  auto pending = std::make_shared<paste::PendingInjector>(kTypingChoiceLimit);
  desktop.set_pending_typing(pending);
  desktop.set_typing("choosing");
  return {"choosing", pending};
}

// Does nothing unless choose_typing left a placeholder, so an X11 session passes through
// unchanged. The callbacks built here hold desktop and app by reference, so both must outlive the
// chosen injector.
void finish_typing(DesktopSession& desktop, host::App& app) {
  auto pending = desktop.pending_typing();
  if (!pending) return;
  paste::WaylandTypingOptions options;
  options.wait_for_keys_up = [&desktop](std::chrono::steady_clock::time_point deadline) {
    desktop.wait_for_hotkey_up(deadline);
  };
  paste::RemoteDesktopOptions remote;
  // portal() may return null here; the choice is still made, and whatever it passes over is logged
  // below.
  remote.portal = desktop.portal();
  remote.tokens = display::PortalTokens::at(desktop.tokens_file());
  // A desktop without data-control (GNOME) gets the pastes through the toolkit's clipboard.
  remote.set_clipboard = [&app](const std::string& text) -> std::expected<void, std::string> {
    return app.clipboard_write_text(text);
  };
  auto choice = paste::choose_wayland_typing(options, std::move(remote));
  if (choice.clipboard) {
    // The writer keeps its own share of the clipboard object, which therefore lives on after
    // choice is gone. The completion callback may be empty, hence the test before it is called.
    app.set_clipboard_writer([clipboard = choice.clipboard](std::string text, host::App::ClipboardDone done) {
      clipboard->set_async(std::move(text), [done = std::move(done)](std::expected<void, std::string> set) {
        if (done) done(set);
      });
    });
  }
  if (!choice.passed_over.empty()) log::debug(kTarget, "typing paths passed over", {{"err", choice.passed_over}});
  if (choice.path == "none") log::warn(kTarget, "no way to type on this desktop", {{"err", choice.passed_over}});
  // The remote typist and the path name are stored before the placeholder is filled.
  // request_typing_permission waits on the placeholder and then reads both, so filling it first
  // could show it a null typist and "choosing".
  desktop.set_remote_desktop(choice.remote_desktop);
  desktop.set_typing(std::string(choice.path));
  pending->set(std::move(choice.injector));
}

// Tries the paths in order: X11 shortcuts on an X11 session, else the portal if it is reachable
// and answers the version query, else the toggle command. The command path carries a null
// facility, since nothing listens for keys there.
HotkeyChoice choose_hotkey(DesktopSession& desktop, const env::Reader& env) {
  const auto& session = desktop.session();
  if (!session.wayland()) return {HotkeyPath::x11, hotkey::open_x11_shortcuts()};
  // An X grab through XWayland would fire only while an XWayland window has the focus.
  auto portal = desktop.portal();
  if (!portal) return {HotkeyPath::command, nullptr};
  if (auto version = portal->version(kGlobalShortcuts, kPortalCheckLimit); !version) {
    log::info(kTarget, "no global shortcuts portal", {{"err", version.error()}});
    return {HotkeyPath::command, nullptr};
  }
  auto config = paths::config_home({.env = env});
  hotkey::PortalShortcutsOptions options;
  options.portal = portal;
  options.tokens = display::PortalTokens::at(desktop.tokens_file());
  options.plasma = session.desktop_is("KDE");
  // An unknown config folder is not fatal: the keymap lookup then gets an empty path.
  options.keymap = hotkey::session_keymap(session, config ? *config : std::filesystem::path());
  return {HotkeyPath::portal, hotkey::open_portal_shortcuts(std::move(options))};
}

// Logs the state at the moment of the call: before finish_typing a Wayland session shows
// "choosing", and before set_hotkey the hotkey shows "none".
void log_desktop_paths(const DesktopSession& desktop) {
  const auto hotkey = desktop.hotkey();
  log::info(kTarget, "desktop paths chosen",
            {{"display", display::system_name(desktop.session().system)},
             {"hotkey", hotkey ? hotkey_path_name(*hotkey) : std::string_view("none")},
             {"typing", desktop.typing()}});
}

bool asks_toggle(const std::vector<std::string>& args) {
  // Skips the program name, so {"sayo", "--toggle"} matches and {"--toggle"} alone does not. The
  // min keeps the start iterator within an empty list.
  return std::find(args.begin() + std::min<std::size_t>(1, args.size()), args.end(), "--toggle") != args.end();
}

void toggle_from_command_line(host::App& app) {
  // AppData is registered during set-up, so a null state means there is no state machine to send
  // to yet.
  auto data = app.state<AppData>();
  if (!data) {
    log::warn(kTarget, "toggle before start-up finished; ignored");
    return;
  }
  log::info(kTarget, "toggle from the command line");
  // Both edges at once, as a quick press of the hotkey gives them: a tap, never a hold.
  const state::EdgeTime now = std::chrono::steady_clock::now();
  // The desktop holds the keys that ran the command: the typist lets them settle.
  if (data->desktop) data->desktop->note_hotkey(state::HotkeyEdge::released);
  // The press must be sent before the release. Both carry the same time, so the hold lasts zero.
  data->state_events.send(state::event::Hotkey{state::HotkeyEdge::pressed, now});
  data->state_events.send(state::event::Hotkey{state::HotkeyEdge::released, now});
}

namespace {

// A null session or no remote typist means that there is no permission to ask for. Unknown leaves
// the switch and shares the final return.
std::string permission_name(const DesktopSession* desktop) {
  auto remote = desktop ? desktop->remote_desktop() : nullptr;
  if (!remote) return "not_needed";
  switch (remote->permission()) {
    case paste::TypingPermission::granted: return "granted";
    case paste::TypingPermission::refused: return "refused";
    case paste::TypingPermission::unknown: break;
  }
  return "unknown";
}

}  // namespace

// Blocks the calling thread, first until typing is chosen and then for the permission request
// itself, so it should not run where a wait would freeze the interface.
std::expected<host::Json, std::string> request_typing_permission(const AppData& data) {
  const DesktopSession* desktop = data.desktop.get();
  if (auto pending = desktop ? desktop->pending_typing() : nullptr) pending->wait_until_chosen();
  auto remote = desktop ? desktop->remote_desktop() : nullptr;
  if (!remote) {
    // "not_needed" would tell the page that typing works without asking, which is not so here.
    const std::string typing = desktop ? desktop->typing() : "x11";
    if (typing == "none") return std::unexpected(std::string(kNothingToAllow));
    // The wait can end before finish_typing has stored its result; the name then still reads
    // "choosing" and the caller gets an error rather than a false "not_needed".
    if (typing == "choosing") return std::unexpected(std::string(kStillChoosing));
    return host::Json("not_needed");
  }
  if (auto granted = remote->request_permission(); !granted) return std::unexpected(granted.error());
  // The permission is read again after the request, so the answer gives the typist's present state
  // instead of assuming "granted".
  return host::Json(permission_name(desktop));
}

// Without a DesktopSession the report falls back to X11 values, with a null hotkey path. Missing
// values are written as JSON null, so the keys are the same on every call.
host::Json desktop_session_json(const AppData& data) {
  host::Json out = host::Json::object();
  const DesktopSession* desktop = data.desktop.get();
  out["display"] = desktop ? std::string(display::system_name(desktop->session().system)) : "x11";
  out["desktop"] = desktop ? desktop->session().desktop : "";
  const auto path = desktop ? desktop->hotkey() : std::optional<HotkeyPath>();
  out["hotkey"] = path ? host::Json(std::string(hotkey_path_name(*path))) : host::Json(nullptr);
  std::optional<std::string> trigger, note;
  // get() copies the shared pointer and releases the cell's lock, so the controller stays alive
  // while it is queried and nobody waits on the cell. The cell itself must exist; only its content
  // may be null.
  if (auto controller = data.hotkey->get()) {
    trigger = controller->trigger();
    note = controller->note();
  }
  out["hotkey_trigger"] = trigger ? host::Json(*trigger) : host::Json(nullptr);
  out["hotkey_note"] = note ? host::Json(*note) : host::Json(nullptr);
  out["toggle_command"] = desktop ? desktop->toggle_command() : "sayo --toggle";
  out["typing"] = desktop ? desktop->typing() : "x11";
  out["typing_permission"] = permission_name(desktop);
  auto remote = desktop ? desktop->remote_desktop() : nullptr;
  out["typing_permission_remembered"] = remote && remote->remembers_permission();
  return out;
}

}  // namespace sayo::commands
