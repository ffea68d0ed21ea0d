// The application configuration: identity, the main window, and the capability resolved to the
// commands pages may call.
#include <gtest/gtest.h>

#include "app_config/app_config.hpp"

namespace sayo::test {
namespace {

TEST(AppConfig, IdentityAndMainWindow) {
  // An empty asset table is enough, as nothing checked here comes from the page files.
  auto ctx = app_config::inner(host::AssetTable{});
  EXPECT_EQ(ctx.host.product_name, "Sayo");
  EXPECT_EQ(ctx.host.version, "1.2.0");
  EXPECT_EQ(ctx.host.identifier, "app.sayo.desktop");
  EXPECT_EQ(ctx.package.package_name, "sayo-desktop");
  EXPECT_EQ(ctx.host.deep_link_schemes, std::vector<std::string>{"sayo"});
  ASSERT_EQ(ctx.deep_link.mobile.size(), 1u);
  EXPECT_EQ(ctx.deep_link.mobile[0].host, "auth");

  // The count is asserted first because the next line takes a reference to the first element.
  ASSERT_EQ(ctx.host.windows.size(), 1u);
  const auto& main = ctx.host.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "Sayo");
  EXPECT_EQ(main.width, 640);
  EXPECT_EQ(main.height, 720);
  EXPECT_TRUE(main.center);
  EXPECT_FALSE(main.resizable);
  // The window starts hidden, so it has to be shown explicitly later on.
  EXPECT_FALSE(main.visible);
  EXPECT_TRUE(main.decorations);
  EXPECT_FALSE(main.always_on_top);
  EXPECT_EQ(main.background, (std::array<std::uint8_t, 4>{0x0E, 0x0E, 0x0F, 0xFF}));

  ASSERT_TRUE(ctx.host.window_icon);
  EXPECT_EQ(ctx.host.window_icon->width, 32);
  // Four bytes for each pixel: 32 * 32 * 4 = 4096.
  EXPECT_EQ(ctx.host.window_icon->rgba.size(), 4096u);
}

TEST(AppConfig, CapabilityGrantsTheResolvedSetToTheFourWindows) {
  auto c = app_config::capability();
  EXPECT_EQ(c.windows, (std::set<std::string, std::less<>>{"main", "review", "toast", "waveform"}));
  // Pins the size of the resolved set, so granting or withdrawing even one command means changing
  // this number too.
  EXPECT_EQ(c.commands.size(), 121u);
  // Each granted command belongs to a plugin, and none to global-shortcut, which keeps pages from
  // registering shortcuts themselves.
  for (const auto& command : c.commands) {
    EXPECT_TRUE(command.starts_with("plugin:")) << command;
    EXPECT_FALSE(command.starts_with("plugin:global-shortcut|")) << command;
  }
  // A sample of commands asked for through allows, which takes the window's label as well as the
  // command. Only "main" is tried here.
  for (const char* used : {"plugin:event|listen", "plugin:event|unlisten", "plugin:window|show",
                           "plugin:window|set_focus", "plugin:window|hide", "plugin:window|start_dragging",
                           "plugin:dialog|open", "plugin:opener|open_url", "plugin:clipboard-manager|write_text"}) {
    EXPECT_TRUE(c.allows("main", used)) << used;
  }
  EXPECT_EQ(c.opener_scope.size(), 5u);
}

}  // namespace
}  // namespace sayo::test
