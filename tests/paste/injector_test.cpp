/*
 * Checks how text becomes keysyms, and what the X11 typist and the choice of a typist report. The
 * X11 tests count on no server answering at display :4242, so nothing is typed into a real window.
 */
#include <xkbcommon/xkbcommon-keysyms.h>

#include <gtest/gtest.h>

#include "log/log.hpp"
#include "paste/keysyms.hpp"
#include "paste/paste.hpp"

namespace sayo::paste {
namespace {

TEST(KeysymsForText, MapsCharactersToKeysymsAndLineEndsToReturn) {
  struct Case {
    std::string text;
    std::vector<unsigned long> keysyms;
  };
  // CR LF is one line end, so one Return, while LF CR is two. Each byte of malformed UTF-8 becomes
  // U+FFFD: the seven bytes E2 82 ED A0 80 C0 AF give seven such keysyms.
  const Case cases[] = {
      {"a Z~", {'a', ' ', 'Z', '~'}},
      {"é\xC2\xA0ÿ", {0xE9, 0xA0, 0xFF}},                                    // Latin-1 keysyms are the code points
      {"€日😀", {0x10020AC, 0x10065E5, 0x101F600}},                           // the rest: 0x01000000 + code point
      {"a\nb\r\nc\rd\n\r", {'a', XKB_KEY_Return, 'b', XKB_KEY_Return, 'c', XKB_KEY_Return, 'd', XKB_KEY_Return, XKB_KEY_Return}},
      {"\t\x01\x7f\xC2\x85x", {XKB_KEY_Tab, 'x'}},                                // other controls have no key
      {"\xFF\xC3(\xE2\x82\xED\xA0\x80\xC0\xAFok", {0x100FFFD, 0x100FFFD, '(', 0x100FFFD, 0x100FFFD, 0x100FFFD,
                                                  0x100FFFD, 0x100FFFD, 0x100FFFD, 0x100FFFD, 'o', 'k'}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(keysyms_for_text(c.text), c.keysyms) << c.text;
}

TEST(X11Injector, EmptyTextIsDirectWithoutTouchingTheDisplay) {
  EXPECT_EQ(make_x11_injector(":4242")->inject(""), state::InjectorKind::direct);
}

TEST(X11Injector, UnreachableDisplayFailsWithTheInitText) {
  // Creating the typist reports nothing; the failed connection comes back as the error of inject.
  auto result = make_x11_injector(":4242")->inject("hello");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "XTest init failed: cannot open display \":4242\" (typing needs an X11 session: start Sayo from a "
            "desktop session with DISPLAY set, on an X server with the XTEST extension)");
  EXPECT_EQ(result.error().find("macOS"), std::string::npos);
}

TEST(PickInjector, LogsItsChoiceOnce) {
  // Must exist before the choice is made, or its line is missed.
  log::CaptureLogs logs;
  auto injector = pick_injector();
  ASSERT_NE(injector, nullptr);
  EXPECT_EQ(logs.lines(), std::vector<std::string>{"INFO sayo_desktop_lib::paste: injector: direct"});
}

}  // namespace
}  // namespace sayo::paste
