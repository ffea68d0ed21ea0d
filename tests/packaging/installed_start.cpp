// Starts an installed Sayo on this private desktop (scripts/desktop-env) the way a user's session
// would, with a fresh home and a tray host on the session bus, and waits until it has bound its
// global hotkey, registered its tray icon and shown its sign-in window; then ends it.
//   installed_start /usr/bin/sayo
// Exit status 0 when it did all three; otherwise what it did not do, and its log, on stderr.
#include <cstdio>
#include <exception>
#include <filesystem>

#include "e2e/session.hpp"

int main(int argc, char** argv) {
  using namespace sayo::e2e;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <installed sayo>\n", argv[0]);
    return 2;
  }
  try {
    TrayHost tray;
    sayo::test::TempDir home;
    const auto dir = [&](const char* name) { return (home.path() / name).string(); };
    SayoProcess sayo(home.path() / "sayo.log",
                     {{"HOME", home.path().string()},
                      {"XDG_CONFIG_HOME", dir("config")},
                      {"XDG_DATA_HOME", dir("data")},
                      {"XDG_CACHE_HOME", dir("cache")}},
                     argv[1]);
    std::optional<std::string> missing = wait_started(sayo, tray);
    // Signed out, the page shows the main window for sign-in: the embedded pages loaded.
    if (!missing && !eventually([] { return run({"xdotool", "search", "--onlyvisible", "--name", "^Sayo$"}).status == 0; },
                                30s)) {
      missing = "the sign-in window never showed:\n" + sayo.log();
    }
    sayo.stop();
    if (missing) {
      std::fprintf(stderr, "%s: %s\n", argv[1], missing->c_str());
      return 1;
    }
    std::printf("%s bound its hotkey, registered its tray icon and showed its window\n", argv[1]);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "installed_start: %s\n", e.what());
    return 1;
  }
}
