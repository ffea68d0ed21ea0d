// The tray without a bus: its four images, the menu, and what the menu and the icon's clicks do.
#include <gtest/gtest.h>

#include "build_config.hpp"
#include "shell/support.hpp"
#include "tray/tray.hpp"

namespace sayo::test {
namespace {

using tray::Mark;

// Equality takes in all four channels, alpha included, so two fully transparent pixels with
// different hidden colours count as unequal.
struct Rgba {
  int r, g, b, a;
  bool operator==(const Rgba&) const = default;
};

// Finds a pixel in row-major data with four bytes each. In a 32-wide image (25, 7) starts at (7 *
// 32 + 25) * 4 = 996 and takes bytes 996 to 999. Nothing checks the range here, so x and y must
// lie inside the image.
Rgba pixel(const tray::Image& image, int x, int y) {
  auto i = static_cast<std::size_t>((y * image.width + x) * 4);
  return {image.rgba[i], image.rgba[i + 1], image.rgba[i + 2], image.rgba[i + 3]};
}

TEST(TrayImages, FourMarksShareTheBarsAndDifferByTheirBadge) {
  const Rgba red{0xC8, 0x10, 0x2E, 255};
  const Rgba black{0, 0, 0, 255};
  const Rgba clear{0, 0, 0, 0};
  // The plain mark is decoded once as the reference that the bars of each mark, itself included,
  // are compared with.
  auto plain = tray::decode_png(tray::mark_png(Mark::plain)).value();
  for (Mark mark : {Mark::plain, Mark::recording, Mark::busy, Mark::error}) {
    auto image = tray::decode_png(tray::mark_png(mark));
    // The assertion must come before the size checks, which dereference the decoded image.
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 32);
    EXPECT_EQ(image->height, 32);
    // The bars on the left are the same in all four; the corners are transparent.
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 18; ++x) EXPECT_EQ(pixel(*image, x, y), pixel(plain, x, y));
    EXPECT_EQ(pixel(*image, 0, 0), clear);
    EXPECT_EQ(pixel(*image, 31, 31), clear);
    EXPECT_EQ(pixel(*image, 11, 16), black) << "a bar crosses the middle";
  }
  // The badge in the top-right corner: nothing, a red dot, a black ring, a red square.
  EXPECT_EQ(pixel(plain, 25, 7), clear);
  // (25, 7) is the badge's middle: filled for the dot and the square, hollow for the ring. The
  // ring therefore needs a second probe five rows higher, at (25, 2), where its stroke runs.
  EXPECT_EQ(pixel(tray::decode_png(tray::mark_png(Mark::recording)).value(), 25, 7), red);
  auto busy = tray::decode_png(tray::mark_png(Mark::busy)).value();
  EXPECT_EQ(pixel(busy, 25, 7), clear);
  EXPECT_EQ(pixel(busy, 25, 2), black);
  auto error = tray::decode_png(tray::mark_png(Mark::error)).value();
  EXPECT_EQ(pixel(error, 25, 7), red);
  // (20, 2) lies five pixels left of and five above the middle, about 7.1 away. The square still
  // covers it, while the round recording badge leaves it clear; this pixel is what tells the two
  // red badges apart.
  EXPECT_EQ(pixel(error, 20, 2), red) << "square, not round";
  EXPECT_EQ(pixel(tray::decode_png(tray::mark_png(Mark::recording)).value(), 20, 2), clear);
}

TEST(TrayImages, AnythingButAPngIsAnError) {
  // The first four bytes match a real PNG signature and the rest do not, so looking at the opening
  // letters alone would not be enough to refuse it.
  const std::uint8_t junk[] = {0x89, 'P', 'N', 'G', 0, 1, 2, 3};
  EXPECT_FALSE(tray::decode_png(junk));
  EXPECT_FALSE(tray::decode_png({}));
}

TEST(TrayImages, SymbolicIconsAreWrittenOnceIntoTheirFolder) {
  TempDir dir;
  // Neither data nor icons is created by the test, so the writer has to make the missing parent
  // folder too.
  const auto icons = dir.path() / "data" / "icons";
  ASSERT_TRUE(tray::write_symbolic_icons(icons));
  std::vector<std::string> names;
  for (Mark mark : {Mark::plain, Mark::recording, Mark::busy, Mark::error}) {
    names.push_back(tray::symbolic_name(mark));
    const auto svg = std::string(tray::symbolic_svg(mark));
    EXPECT_EQ(read_file(icons / (names.back() + ".svg")), svg);
    EXPECT_TRUE(svg.starts_with("<svg ")) << names.back();
    // The badges of recording and error take the panel's error colour.
    EXPECT_EQ(svg.find("class=\"error\"") != std::string::npos, mark == Mark::recording || mark == Mark::error);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"sayo-tray-plain-symbolic", "sayo-tray-recording-symbolic",
                                             "sayo-tray-busy-symbolic", "sayo-tray-error-symbolic"}));
  // A file already right is left alone; one that differs is put right.
  const auto plain = icons / "sayo-tray-plain-symbolic.svg";
  const auto busy = icons / "sayo-tray-busy-symbolic.svg";
  // Taken between the two writes: if the second call rewrote the plain icon, its modification time
  // would move past this stamp.
  const auto stamp = fs::last_write_time(plain);
  // The damaged file still exists and still looks like SVG, so the writer must compare contents,
  // not just test for presence.
  write_file(busy, "<svg/>");
  ASSERT_TRUE(tray::write_symbolic_icons(icons));
  EXPECT_EQ(fs::last_write_time(plain), stamp);
  EXPECT_EQ(read_file(busy), tray::symbolic_svg(Mark::busy));
  // Checked after both the first write and the repair, so neither may leave a temporary file
  // behind.
  EXPECT_TRUE(std::ranges::none_of(fs::directory_iterator(icons), [](const auto& e) {
    return e.path().extension() == ".tmp";
  }));

  // A folder that cannot be made is an error that names it.
  write_file(dir.path() / "file", "x");
  // The parent is a regular file, so creating a folder beneath it fails whatever the permissions
  // are.
  auto refused = tray::write_symbolic_icons(dir.path() / "file" / "icons");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("file/icons"), std::string::npos) << refused.error();
}

TEST(TrayMenu, ItemsInOrderWithTwoSeparators) {
  std::vector<std::string> shown;
  // Separators become "---" and other items "id=label", which lets one comparison check ids,
  // labels, order and the places of the separators.
  for (const auto& item : tray::sayo_menu()) shown.push_back(item.separator ? "---" : item.id + "=" + item.label);
  EXPECT_EQ(shown, (std::vector<std::string>{"dashboard=Dashboard", "settings=Settings", "---", "pause=Pause",
                                             "resume=Resume", "---", "quit=Quit"}));
}

TEST(TrayMenu, EachItemDoesItsOneThing) {
  TempDir dir;
  auto h = shell_app();
  auto state = app_data(*h.app, dir.path());
  // Attached before the first menu call, so the final emptiness check covers the whole run.
  EventLog events(*h.app);

  tray::handle_tray_menu(*h.app, "pause");
  tray::handle_tray_menu(*h.app, "resume");
  tray::handle_tray_menu(*h.app, "Pause");  // ids match exactly
  tray::handle_tray_menu(*h.app, "unknown");
  // Events come out in the order they were sent, so Pause must be first and Resume second.
  auto first = state.events.try_recv();
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::holds_alternative<state::event::Pause>(*first));
  auto second = state.events.try_recv();
  ASSERT_TRUE(second);
  EXPECT_TRUE(std::holds_alternative<state::event::Resume>(*second));
  // An empty queue here proves that "Pause" and "unknown" sent nothing, since all four calls were
  // made before the first receive.
  EXPECT_FALSE(state.events.try_recv());

  // Settings shows and focuses the main window, without unminimising it.
  tray::handle_tray_menu(*h.app, "settings");
  EXPECT_EQ(calls_of(h, "main"), (std::vector<std::string>{"show", "set_focus"}));

  // The dashboard is under the fixed web origin, whatever api_base_url says.
  state.data->settings->settings.api_base_url = "http://127.0.0.1:4000";
  tray::handle_tray_menu(*h.app, "dashboard");
  // Comparing the whole list also shows that no earlier menu item opened a URL.
  EXPECT_EQ(h.probe->opened_urls(), std::vector<std::string>{std::string(build::kWebOrigin) + "/dashboard"});

  EXPECT_FALSE(h.probe->quit_called());
  tray::handle_tray_menu(*h.app, "quit");
  // Quitting may take effect only once the event loop runs, so the test pumps the loop until the
  // probe sees it.
  EXPECT_TRUE(host::headless::pump_until([&] { return h.probe->quit_called(); }));
  // Menu items act through the state queue, the window or the host; none of them emits an
  // application event.
  EXPECT_TRUE(events.all().empty());
}

// Each row after the first changes one field of the acting click, so a failure points at the field
// that was ignored.
TEST(TrayClick, OnlyALeftClickReleasedShowsTheMainWindowAndAnnounces) {
  using tray::TrayClick;
  struct Case {
    TrayClick click;
    bool acts;
  };
  const Case cases[] = {
      {{TrayClick::Kind::click, TrayClick::Button::left, TrayClick::ButtonState::up}, true},
      {{TrayClick::Kind::click, TrayClick::Button::left, TrayClick::ButtonState::down}, false},
      {{TrayClick::Kind::click, TrayClick::Button::right, TrayClick::ButtonState::up}, false},
      {{TrayClick::Kind::click, TrayClick::Button::middle, TrayClick::ButtonState::up}, false},
      {{TrayClick::Kind::double_click, TrayClick::Button::left, TrayClick::ButtonState::up}, false},
      {{TrayClick::Kind::enter, TrayClick::Button::left, TrayClick::ButtonState::up}, false},
  };
  for (const auto& c : cases) {
    // A fresh app for each case keeps one click's window calls and events out of the next case's
    // lists.
    auto h = shell_app();
    EventLog events(*h.app);
    tray::handle_tray_click(*h.app, c.click);
    if (c.acts) {
      EXPECT_EQ(calls_of(h, "main"), (std::vector<std::string>{"show", "unminimize", "set_focus"}));
      // Exactly one event is expected, with a null payload.
      EXPECT_EQ(events.payloads("tray-clicked"), std::vector<host::Json>{nullptr});
    } else {
      EXPECT_TRUE(calls_of(h, "main").empty());
      EXPECT_TRUE(events.all().empty());
    }
  }
}

TEST(TrayClick, WithoutAMainWindowItStillAnnounces) {
  auto h = shell_app();
  EventLog events(*h.app);
  ASSERT_TRUE(h.app->window("main")->destroy());
  // A default-built TrayClick has to be a left click released, or nothing would be announced. The
  // missing window must be skipped without dropping the event.
  tray::handle_tray_click(*h.app, {});
  EXPECT_EQ(events.count("tray-clicked"), 1u);
}

}  // namespace
}  // namespace sayo::test
