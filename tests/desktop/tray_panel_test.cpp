// The tray icon in a real tray host: Xfce's panel (xfce4-panel with its status tray, on xfconfd)
// on a private desktop with a dark panel. The real `sayo` offers its icon by name; the panel
// draws it in its own light text colour, where the black pixel image would all but vanish, and
// follows a change of state to a mark with a red badge.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "desktop/support.hpp"

namespace sayo::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
constexpr int kWidth = 1920;
constexpr int kPanel = 32;  // the panel's height, at the top of the screen

// A helper program of the test, ended by pid.
class Child {
 public:
  Child(std::vector<std::string> argv, const std::vector<std::pair<std::string, std::optional<std::string>>>& env,
        const fs::path& log)
      : pid_(spawn(std::move(argv), env, log)) {}
  ~Child() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

 private:
  pid_t pid_ = -1;
};

struct Pixel {
  int r, g, b;
  double luminance() const { return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255.0; }
  bool operator==(const Pixel&) const = default;
};

// The panel strip of the screen, as RGB pixels.
std::vector<Pixel> panel_pixels(const fs::path& dir) {
  const auto file = dir / "panel.rgb";
  const std::string command = "import -window root -crop " + std::to_string(kWidth) + "x" + std::to_string(kPanel) +
                              "+0+0 -depth 8 rgb:" + file.string();
  if (std::system(command.c_str()) != 0) return {};
  const std::string bytes = read_file(file);
  std::vector<Pixel> pixels;
  for (std::size_t i = 0; i + 2 < bytes.size(); i += 3)
    pixels.push_back({static_cast<unsigned char>(bytes[i]), static_cast<unsigned char>(bytes[i + 1]),
                      static_cast<unsigned char>(bytes[i + 2])});
  return pixels;
}

// Where two shots of the panel differ: the pixels of the second there, and their bounds.
struct Changed {
  std::vector<Pixel> pixels;
  int left = kWidth, right = -1, top = kPanel, bottom = -1;
};
Changed changed(const std::vector<Pixel>& before, const std::vector<Pixel>& after) {
  Changed c;
  for (std::size_t i = 0; i < std::min(before.size(), after.size()); ++i) {
    if (before[i] == after[i]) continue;
    int x = static_cast<int>(i % kWidth);
    int y = static_cast<int>(i / kWidth);
    c.pixels.push_back(after[i]);
    c.left = std::min(c.left, x);
    c.right = std::max(c.right, x);
    c.top = std::min(c.top, y);
    c.bottom = std::max(c.bottom, y);
  }
  return c;
}

class TrayPanel : public WithHome {
 protected:
  void SetUp() override {
    if (std::system("command -v xfce4-panel >/dev/null") != 0) GTEST_SKIP() << "xfce4-panel is not installed";
    WithHome::SetUp();
    if (HasFatalFailure()) return;
    // One panel along the top with the status tray alone; dark, as Xfce's, KDE's and GNOME's are.
    const auto channel = home_ / "config" / "xfce4" / "xfconf" / "xfce-perchannel-xml";
    fs::create_directories(channel);
    std::ofstream(channel / "xfce4-panel.xml") << R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value=")" << kPanel << R"("/>
      <property name="plugin-ids" type="array"><value type="int" value="1"/></property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
)";
    const std::vector<std::pair<std::string, std::optional<std::string>>> env = {
        {"HOME", home_.string()},
        {"XDG_CONFIG_HOME", (home_ / "config").string()},
        {"XDG_DATA_HOME", (home_ / "data").string()},
        {"XDG_CACHE_HOME", (home_ / "cache").string()},
        {"GTK_THEME", "Adwaita:dark"}};
    // xfconfd first, so it reads this configuration and not the one of the bus's environment.
    xfconfd_.emplace(std::vector<std::string>{"/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd"}, env,
                     home_ / "xfconfd.log");
    ASSERT_TRUE(eventually([] { return has_bus_name("org.xfce.Xfconf"); }, 20s)) << read_file(home_ / "xfconfd.log");
    panel_.emplace(std::vector<std::string>{"xfce4-panel", "--disable-wm-check"}, env, home_ / "panel.log");
    ASSERT_TRUE(eventually([] { return has_bus_name("org.kde.StatusNotifierWatcher"); }, 30s))
        << read_file(home_ / "panel.log");
  }
  void TearDown() override {
    panel_.reset();
    xfconfd_.reset();
    WithHome::TearDown();
  }

  static bool has_bus_name(const std::string& name) {
    const std::string command = "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                                "--method org.freedesktop.DBus.NameHasOwner " + name + " 2>/dev/null | grep -q true";
    return std::system(command.c_str()) == 0;
  }
  std::optional<Child> xfconfd_;
  std::optional<Child> panel_;
};

TEST_F(TrayPanel, TheIconIsDrawnInThePanelsColoursAndFollowsTheState) {
  // The panel drawn, empty.
  std::vector<Pixel> empty;
  ASSERT_TRUE(eventually([&] {
    auto shot = panel_pixels(home_);
    bool settled = !shot.empty() && shot == empty;
    empty = std::move(shot);
    return settled;
  }, 20s));
  double panel_luminance = 0;
  for (const auto& p : empty) panel_luminance += p.luminance();
  panel_luminance /= static_cast<double>(empty.size());
  ASSERT_LT(panel_luminance, 0.35) << "the panel is not dark";

  // A sound server whose default source plays a tone for as long as asked, so a recording stays
  // in its state.
  fs::create_directories(home_ / "pulse");
  fs::permissions(home_ / "pulse", fs::perms::owner_all);
  const std::string pulse_server = "unix:" + (home_ / "pulse" / "pulse" / "native").string();
  Child pulse({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--system=false", "-n", "--use-pid-file=false",
               "--disable-shm=true", "--realtime=false", "--high-priority=false",
               "--load=module-native-protocol-unix auth-anonymous=1", "--load=module-sine-source source_name=vtone"},
              {{"XDG_RUNTIME_DIR", (home_ / "pulse").string()}, {"HOME", home_.string()}}, home_ / "pulse.log");
  const std::string pactl = "PULSE_SERVER=" + pulse_server + " pactl ";
  ASSERT_TRUE(eventually([&] { return std::system((pactl + "info >/dev/null 2>&1").c_str()) == 0; }, 10s))
      << read_file(home_ / "pulse.log");
  ASSERT_EQ(std::system((pactl + "set-default-source vtone").c_str()), 0);

  int port = free_port();
  Sayo sayo(home_, port, {}, {{"GTK_THEME", "Adwaita:dark"}, {"PULSE_SERVER", pulse_server}});
  // The icon appears: a small patch of the panel, much lighter than the panel itself.
  Changed icon;
  ASSERT_TRUE(eventually([&] {
    icon = changed(empty, panel_pixels(home_));
    return icon.pixels.size() > 20;
  }, 40s)) << sayo.output() << read_file(home_ / "panel.log");
  EXPECT_LE(icon.right - icon.left, 40) << "one icon, not more";
  double brightest = 0;
  for (const auto& p : icon.pixels) brightest = std::max(brightest, p.luminance());
  EXPECT_GT(brightest - panel_luminance, 0.45) << "the icon does not stand out from the dark panel";

  // A recording shows a red badge on the mark.
  Inspector page(port);
  ASSERT_TRUE(page.connect(kPage, 60s)) << sayo.output();
  const auto idle = panel_pixels(home_);
  ASSERT_TRUE(page.evaluate("__sayo.invoke('start_recording'); true"));
  std::string seen;
  ASSERT_TRUE(eventually([&] {
    seen.clear();
    for (const auto& p : changed(idle, panel_pixels(home_)).pixels) {
      seen += std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b) + " ";
      if (p.r > 150 && p.r > 2 * p.g && p.r > 2 * p.b) return true;
    }
    return false;
  }, 20s)) << seen << "\n" << sayo.output();
}

}  // namespace
}  // namespace sayo::test
