/*
 * Drives a keyboard through the desktop's RemoteDesktop portal. open() repeats open_once(), which
 * creates a session, selects the keyboard and starts the session, in that order, and returns an
 * object holding the session handle. key() and chord() then send key events under that handle, and
 * the destructor closes the session. Failures travel as text in std::expected, and open() reads
 * that text to decide whether to try again.
 */
#include "wayland/remote_keyboard.hpp"

#include <thread>

namespace sayo::test {
namespace {

using namespace std::chrono_literals;
constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr std::uint32_t kKeyboard = 1;

std::string failed(const std::string& step, const display::PortalResponse& response) {
  return step + " was " + std::string(display::response_text(response.code));
}

}  // namespace

std::expected<std::unique_ptr<RemoteKeyboard>, std::string> RemoteKeyboard::open(std::shared_ptr<display::Portal> portal) {
  // KDE's portal backend ends sessions it cannot serve yet, while it is still connecting to
  // KWin at the start of a session: ask again for a few seconds.
  std::expected<std::unique_ptr<RemoteKeyboard>, std::string> keyboard;
  // 40 tries with a 250 ms pause after each failed one add up to 10 s of pauses, besides the time
  // the requests take.
  for (int attempt = 0; attempt < 40; ++attempt) {
    keyboard = open_once(portal);
    // The retry hangs on this wording in the error text: success or any other error leaves the
    // loop at once. After the last try its error is returned.
    if (keyboard || keyboard.error().find("ended by the desktop") == std::string::npos) break;
    std::this_thread::sleep_for(250ms);
  }
  return keyboard;
}

std::expected<std::unique_ptr<RemoteKeyboard>, std::string> RemoteKeyboard::open_once(std::shared_ptr<display::Portal> portal) {
  const std::string token = display::Portal::new_token();
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(token.c_str()));
  auto created = portal->request(kRemoteDesktop, "CreateSession", nullptr, g_variant_builder_end(&options), 20s);
  if (!created) return std::unexpected(created.error());
  if (!created->granted()) return std::unexpected(failed("CreateSession", *created));
  // "&s" borrows the string from created->results, so `created` must outlive each use of `handle`
  // below.
  const char* handle = nullptr;
  if (!g_variant_lookup(created->results.get(), "session_handle", "&s", &handle)) {
    return std::unexpected(std::string("CreateSession gave no session handle"));
  }
  // From here the object owns the session, so the early returns below close it through the
  // destructor.
  std::unique_ptr<RemoteKeyboard> keyboard(new RemoteKeyboard(portal, handle));

  GVariantBuilder devices;
  g_variant_builder_init(&devices, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&devices, "{sv}", "types", g_variant_new_uint32(kKeyboard));
  auto selected = portal->request(kRemoteDesktop, "SelectDevices", g_variant_new("(o)", handle),
                                  g_variant_builder_end(&devices), 20s);
  if (!selected) return std::unexpected(selected.error());
  if (!selected->granted()) return std::unexpected(failed("SelectDevices", *selected));
  auto started = portal->request(kRemoteDesktop, "Start", g_variant_new("(os)", handle, ""), nullptr, 20s);
  if (!started) return std::unexpected(started.error());
  if (!started->granted()) return std::unexpected(failed("Start", *started));
  return keyboard;
}

RemoteKeyboard::~RemoteKeyboard() { portal_->close_session(session_); }

std::expected<void, std::string> RemoteKeyboard::key(int code, bool down) {
  // The "@" takes a ready-made variant, here an empty options dictionary. The state is 1 for a
  // press and 0 for a release.
  GVariant* params = g_variant_new("(o@a{sv}iu)", session_.c_str(), g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0),
                                   code, down ? 1u : 0u);
  auto sent = portal_->call(display::kPortalPath, kRemoteDesktop, "NotifyKeyboardKeycode", params, 5s);
  if (!sent) return std::unexpected(sent.error().text);
  return {};
}

std::expected<void, std::string> RemoteKeyboard::chord(const std::vector<int>& codes, std::chrono::milliseconds held) {
  for (int code : codes) {
    if (auto ok = key(code, true); !ok) return ok;
  }
  std::this_thread::sleep_for(held);
  // A modifier listed first stays down until the keys after it are up: {29, 46} releases 46, then
  // 29.
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
    if (auto ok = key(*it, false); !ok) return ok;
  }
  return {};
}

}  // namespace sayo::test
