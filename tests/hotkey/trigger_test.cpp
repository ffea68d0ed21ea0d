/*
 * Checks how a chord and a keyboard layout become the trigger string for the desktop portal, and
 * where the layout comes from. A chord names a key position; portal_trigger looks up what that
 * position types on the layout and writes it in one of two styles, which differ in how they treat
 * Shift. session_keymap supplies the layout names, from kxkbrc on KDE and as defaults on GNOME.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "hotkey/portal_trigger.hpp"
#include "temp_dir.hpp"

namespace sayo::hotkey {
namespace {

TEST(PortalTrigger, NamesThePhysicalKeyByWhatItTypesOnTheLayout) {
  struct Case {
    const char* chord;
    const char* layout;
    const char* standard;
    const char* after_shift;  // Plasma 5.27
  };
  // In the after_shift column Shift disappears when it turns the key into another symbol: Digit7
  // on de types 7 alone and slash with Shift, so CTRL+SHIFT+7 becomes CTRL+slash. Letters (ö too),
  // Space and F5 keep it.
  const Case cases[] = {
      {"Ctrl+Shift+Semicolon", "us", "CTRL+SHIFT+semicolon", "CTRL+colon"},
      {"Ctrl+Shift+Digit1", "us", "CTRL+SHIFT+1", "CTRL+exclam"},
      {"Ctrl+Shift+KeyK", "us", "CTRL+SHIFT+k", "CTRL+SHIFT+k"},  // letters keep Shift
      {"Ctrl+Shift+Space", "us", "CTRL+SHIFT+space", "CTRL+SHIFT+space"},
      {"Shift+F5", "us", "SHIFT+F5", "SHIFT+F5"},
      {"Alt+KeyK", "us", "ALT+k", "ALT+k"},
      {"Ctrl+Alt+Shift+Super+Slash", "us", "CTRL+ALT+SHIFT+LOGO+slash", "CTRL+ALT+LOGO+question"},
      {"Ctrl+Numpad1", "us", "CTRL+KP_1", "CTRL+KP_1"},
      {"Super+F25", "us", "LOGO+F25", "LOGO+F25"},
      // The same positions on German and French layouts.
      {"Ctrl+KeyY", "de", "CTRL+z", "CTRL+z"},
      {"Ctrl+Shift+Semicolon", "de", "CTRL+SHIFT+odiaeresis", "CTRL+SHIFT+odiaeresis"},
      {"Ctrl+Shift+Digit7", "de", "CTRL+SHIFT+7", "CTRL+slash"},
      {"Alt+KeyQ", "fr", "ALT+a", "ALT+a"},
      {"Ctrl+Digit1", "fr", "CTRL+ampersand", "CTRL+ampersand"},
  };
  for (const auto& c : cases) {
    auto chord = parse_chord(c.chord);
    ASSERT_TRUE(chord) << c.chord;
    const KeymapNames keymap{"", c.layout, "", ""};
    EXPECT_EQ(portal_trigger(*chord, keymap, TriggerStyle::standard), c.standard) << c.chord << " on " << c.layout;
    EXPECT_EQ(portal_trigger(*chord, keymap, TriggerStyle::keysym_after_shift), c.after_shift)
        << c.chord << " on " << c.layout;
  }
}

TEST(PortalTrigger, AnUnknownLayoutIsAnError) {
  auto chord = parse_chord("Ctrl+KeyK");
  auto trigger = portal_trigger(*chord, KeymapNames{"", "no-such-layout", "", ""}, TriggerStyle::standard);
  ASSERT_FALSE(trigger);
  EXPECT_EQ(trigger.error(), "cannot compile the keyboard layout \"no-such-layout\"");
}

TEST(SessionKeymap, PlasmaTakesTheFirstLayoutOfKxkbrc) {
  test::TempDir dir;
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // session_keymap reads it.
  std::ofstream(dir.path() / "kxkbrc") << "[$Version]\nupdate_info=kxkbrc.upd:remove-empty-lists\n\n"
                                          "[Layout]\nDisplayNames=,\nLayoutList=de,us\nModel=pc105\n"
                                          "Options=grp:alt_shift_toggle\nUse=true\nVariantList=nodeadkeys,\n";
  display::SessionInfo kde;
  kde.desktop = "KDE";
  // Layout and variant are each the first entry of their list: de,us gives de, and the variant
  // list's first entry goes with it.
  EXPECT_EQ(session_keymap(kde, dir.path()), (KeymapNames{"pc105", "de", "nodeadkeys", "grp:alt_shift_toggle"}));
  display::SessionInfo gnome;
  gnome.desktop = "GNOME";
  EXPECT_EQ(session_keymap(gnome, dir.path()), KeymapNames{});
  test::TempDir empty;
  EXPECT_EQ(session_keymap(kde, empty.path()), KeymapNames{});
}

}  // namespace
}  // namespace sayo::hotkey
