// The shell's windows on a real X server (scripts/desktop-env: Xvfb 1920x1080, openbox): where
// the toast, the popover and the review window land, that the keyboard focus stays in the
// user's window while they come and go, and the logs folder opened through GIO.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <thread>

#include "app_config/app_config.hpp"
#include "commands/output_bridge.hpp"
#include "commands/popover.hpp"
#include "commands/settings_commands.hpp"
#include "commands/toasts.hpp"
#include "host/gtk.hpp"
#include "host/gtk/gtk_internal.hpp"
#include "shell/support.hpp"

// After gtest and GTK: Xlib's macros clash with templates.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace sayo::test {
namespace {

#define SKIP_WITHOUT_DESKTOP() \
  if (!std::getenv("SAYO_DESKTOP_ENV")) GTEST_SKIP() << "needs scripts/desktop-env"

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return pred();
}

// Runs `body` on a worker thread of a desktop application whose loop runs on this thread; the
// loop ends when the body returns.
void with_desktop_app(const std::function<void(host::App&)>& body) {
  host::App::Builder builder;
  builder.plugin(host::plugins::opener()).plugin(host::plugins::clipboard_manager());
  std::thread worker;
  builder.setup([&](host::App& app) -> host::Result {
    worker = std::thread([&app, &body] {
      body(app);
      app.exit(0);
    });
    return {};
  });
  auto context = app_config::inner(host::AssetTable{}).host;
  auto app = builder.build(std::move(context), host::make_gtk_backend());
  ASSERT_TRUE(app) << app.error();
  EXPECT_EQ((*app)->run([](host::App&, const host::RunEvent&) {}), 0);
  if (worker.joinable()) worker.join();
}

// Our own X connection: the user's window and what the window system reports.
class X {
 public:
  X() : display_(XOpenDisplay(nullptr)) {}
  ~X() {
    if (probe_) XDestroyWindow(display_, probe_);
    XCloseDisplay(display_);
  }

  // A window of "the user's application", holding the keyboard focus.
  void focus_probe() {
    probe_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 100, 100, 300, 200, 0, 0, 0xffffff);
    XStoreName(display_, probe_, "probe");
    XMapWindow(display_, probe_);
    XSync(display_, False);
    ASSERT_TRUE(eventually([&] { return viewable(probe_); }));
    ASSERT_EQ(std::system(("xdotool windowactivate --sync " + std::to_string(probe_)).c_str()), 0);
    ASSERT_TRUE(eventually([&] { return focused() == probe_; }));
  }

  ::Window probe() const { return probe_; }

  ::Window focused() {
    ::Window window = 0;
    int revert = 0;
    XGetInputFocus(display_, &window, &revert);
    return window;
  }

  bool viewable(::Window window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window, &attributes)) return false;
    return attributes.map_state == IsViewable;
  }

  // The client area in root coordinates: x, y, width, height.
  std::array<int, 4> geometry(::Window window) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, window, &attributes);
    int x = 0;
    int y = 0;
    ::Window child = 0;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
  }

 private:
  Display* display_;
  ::Window probe_ = 0;
};

::Window xid_of(host::App& app, std::string_view label) {
  auto found = host::run_on_main_wait([&]() -> ::Window {
    auto window = app.window(label);
    if (!window || !window->impl()) return 0;
    GtkWindow* gtk = static_cast<host::gtk::GtkWindowImpl*>(window->impl())->gtk_window();
    GdkWindow* gdk = gtk ? gtk_widget_get_window(GTK_WIDGET(gtk)) : nullptr;
    return gdk ? gdk_x11_window_get_xid(gdk) : 0;
  });
  return found ? *found : 0;
}

// The window of `label` is on screen at `expected`, and the probe still has the focus.
void expect_shown_at(host::App& app, X& x, std::string_view label, std::array<int, 4> expected) {
  ::Window window = 0;
  ASSERT_TRUE(eventually([&] { return (window = xid_of(app, label)) != 0 && x.viewable(window); })) << label;
  EXPECT_TRUE(eventually([&] { return x.geometry(window) == expected; }))
      << label << " at " << x.geometry(window)[0] << "," << x.geometry(window)[1] << " " << x.geometry(window)[2]
      << "x" << x.geometry(window)[3];
  // Give the window manager time to hand the focus over, if it were going to.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(x.focused(), x.probe()) << label << " took the focus";
}

TEST(DesktopWindows, ToastAndPopoverArePlacedAndNeverTakeTheFocus) {
  SKIP_WITHOUT_DESKTOP();
  with_desktop_app([](host::App& app) {
    X x;
    x.focus_probe();
    ASSERT_TRUE(commands::open_toast_window(app));
    expect_shown_at(app, x, "toast", {1920 - 380 - 24, 24, 380, 96});

    ASSERT_TRUE(commands::show_popover_window(app));
    expect_shown_at(app, x, "waveform", {(1920 - 520) / 2, 1080 - 64 - 80, 520, 64});

    // Hidden and shown again, as every recording does; and a second toast.
    ASSERT_TRUE(commands::hide_popover_window(app));
    ASSERT_TRUE(eventually([&] { return !x.viewable(xid_of(app, "waveform")); }));
    ASSERT_TRUE(commands::show_popover_window(app));
    expect_shown_at(app, x, "waveform", {(1920 - 520) / 2, 1080 - 64 - 80, 520, 64});
    ASSERT_TRUE(commands::open_toast_window(app));
    expect_shown_at(app, x, "toast", {1920 - 380 - 24, 24, 380, 96});
  });
}

TEST(DesktopWindows, ReviewWindowIsCentredAndShownWithoutTakingTheFocus) {
  SKIP_WITHOUT_DESKTOP();
  with_desktop_app([](host::App& app) {
    X x;
    x.focus_probe();
    ASSERT_TRUE(commands::open_review_window(app, "Hello"));
    ::Window window = 0;
    ASSERT_TRUE(eventually([&] { return (window = xid_of(app, "review")) != 0 && x.viewable(window); }));
    ASSERT_TRUE(eventually([&] { return x.geometry(window)[2] == 560 && x.geometry(window)[3] == 360; }));
    auto at = x.geometry(window);
    // The frame's top-left is at the centred position; the client sits inside the frame.
    EXPECT_NEAR(at[0], (1920 - 560) / 2, 16);
    EXPECT_NEAR(at[1], (1080 - 360) / 2, 40);
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(x.focused(), x.probe());
  });
}

// Children of this process that have ended and were never reaped.
int zombie_children() {
  int zombies = 0;
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  while (dirent* entry = readdir(proc)) {
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == ::getpid() && state == 'Z')
      ++zombies;
  }
  closedir(proc);
  return zombies;
}

TEST(DesktopLogsFolder, OpenedByTheDefaultFolderHandlerWithoutAChildLeftBehind) {
  SKIP_WITHOUT_DESKTOP();
  TempDir dir;
  const auto seen = dir.path() / "opened.txt";
  // A file manager of our own, the default for folders.
  write_file(dir.path() / "data" / "applications" / "fake-files.desktop",
             "[Desktop Entry]\nType=Application\nName=Fake Files\nExec=/bin/sh -c 'echo \"$1\" >> " + seen.string() +
                 "' sh %u\nMimeType=inode/directory;\n");
  write_file(dir.path() / "config" / "mimeapps.list", "[Default Applications]\ninode/directory=fake-files.desktop\n");
  ScopedEnv data_home("XDG_DATA_HOME", (dir.path() / "data").string());
  ScopedEnv config_home("XDG_CONFIG_HOME", (dir.path() / "config").string());

  with_desktop_app([&](host::App& app) {
    ASSERT_TRUE(commands::open_logs_folder(app));
    ASSERT_TRUE(commands::open_logs_folder(app));
    const auto logs = dir.path() / "data" / "app.sayo.desktop" / "logs";
    EXPECT_TRUE(fs::is_directory(logs));
    ASSERT_TRUE(eventually([&] {
      auto text = read_file(seen);
      return std::count(text.begin(), text.end(), '\n') == 2;
    })) << read_file(seen);
    // GIO hands a local folder over as its path.
    EXPECT_EQ(read_file(seen), logs.string() + "\n" + logs.string() + "\n");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(zombie_children(), 0);
  });
}

}  // namespace
}  // namespace sayo::test
