#include "commands/desktop.hpp"

#include <algorithm>
#include <chrono>

#include "display/portal.hpp"
#include "display/portal_tokens.hpp"
#include "log/log.hpp"
#include "paste/paste.hpp"
#include "paths/paths.hpp"
#include "state/events.hpp"

namespace sayo::commands {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTarget = "sayo_desktop_lib::commands";
constexpr const char* kGlobalShortcuts = "org.freedesktop.portal.GlobalShortcuts";
// How long start-up waits for the portal to say whether it offers global shortcuts.
constexpr auto kPortalCheckLimit = 10s;

}  // namespace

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

std::shared_ptr<display::Portal> DesktopSession::portal() {
  std::lock_guard lock(portal_mutex_);
  if (portal_ || portal_failed_) return portal_;
  auto opened = display::Portal::open();
  if (!opened) {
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

TypingChoice choose_typing(DesktopSession& desktop) {
  // The Wayland typists are chosen here by the session's offer; until then XTest serves every
  // session, reaching XWayland windows in a Wayland one.
  TypingChoice choice{"x11", paste::pick_injector()};
  desktop.set_typing(choice.name);
  return choice;
}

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
  options.tokens = std::make_shared<display::PortalTokens>(desktop.tokens_file());
  options.plasma = session.desktop_is("KDE");
  options.keymap = hotkey::session_keymap(session, config ? *config : std::filesystem::path());
  return {HotkeyPath::portal, hotkey::open_portal_shortcuts(std::move(options))};
}

void log_desktop_paths(const DesktopSession& desktop) {
  const auto hotkey = desktop.hotkey();
  log::info(kTarget, "desktop paths chosen",
            {{"display", display::system_name(desktop.session().system)},
             {"hotkey", hotkey ? hotkey_path_name(*hotkey) : std::string_view("none")},
             {"typing", desktop.typing()}});
}

bool asks_toggle(const std::vector<std::string>& args) {
  return std::find(args.begin() + std::min<std::size_t>(1, args.size()), args.end(), "--toggle") != args.end();
}

void toggle_from_command_line(host::App& app) {
  auto data = app.state<AppData>();
  if (!data) {
    log::warn(kTarget, "toggle before start-up finished; ignored");
    return;
  }
  log::info(kTarget, "toggle from the command line");
  // Both edges at once, as a quick press of the hotkey gives them: a tap, never a hold.
  const state::EdgeTime now = std::chrono::steady_clock::now();
  data->state_events.send(state::event::Hotkey{state::HotkeyEdge::pressed, now});
  data->state_events.send(state::event::Hotkey{state::HotkeyEdge::released, now});
}

host::Json desktop_session_json(const AppData& data) {
  host::Json out = host::Json::object();
  const DesktopSession* desktop = data.desktop.get();
  out["display"] = desktop ? std::string(display::system_name(desktop->session().system)) : "x11";
  out["desktop"] = desktop ? desktop->session().desktop : "";
  const auto path = desktop ? desktop->hotkey() : std::optional<HotkeyPath>();
  out["hotkey"] = path ? host::Json(std::string(hotkey_path_name(*path))) : host::Json(nullptr);
  std::optional<std::string> trigger;
  if (auto controller = data.hotkey->get()) trigger = controller->trigger();
  out["hotkey_trigger"] = trigger ? host::Json(*trigger) : host::Json(nullptr);
  out["toggle_command"] = desktop ? desktop->toggle_command() : "sayo --toggle";
  out["typing"] = desktop ? desktop->typing() : "x11";
  return out;
}

}  // namespace sayo::commands
