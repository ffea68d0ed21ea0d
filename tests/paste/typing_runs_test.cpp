// How the remote-desktop typist cuts a text, on real xkeyboard-config layouts: keys while the
// layout has everything still to come, else the rest in one paste, never keys after it.
#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "paste/keysyms.hpp"
#include "paste/layout_keys.hpp"
#include "paste/typing_runs.hpp"

namespace sayo::paste {
namespace {

LayoutKeys layout(const char* name, const char* options = "", const char* variant = "") {
  std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                     xkb_context_unref);
  const xkb_rule_names names{"evdev", "pc105", name, variant, options};
  std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
      xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS), xkb_keymap_unref);
  if (!keymap) return {};
  return read_layout_keys(keymap.get(), 0);
}

using Runs = std::vector<std::pair<std::size_t, bool>>;  // end, pasted

Runs cut(const std::string& text, const LayoutKeys& keys, std::size_t from = 0, std::size_t typed_max = 4) {
  const auto syms = keysyms_for_text(text);
  Runs runs;
  for (std::size_t i = from; i < syms.size();) {
    const Run run = next_run(syms, i, keys, typed_max);
    runs.emplace_back(run.end, run.paste);
    i = run.end;
  }
  return runs;
}

TEST(TypingRuns, ATextTheLayoutHasIsTypedInRunsAndAnyOtherIsPastedWhole) {
  const LayoutKeys us = layout("us");
  const LayoutKeys de = layout("de");
  ASSERT_FALSE(us.places.empty());
  ASSERT_FALSE(de.places.empty());
  struct Case {
    const char* what;
    std::string text;
    const LayoutKeys& keys;
    std::size_t from;
    Runs runs;
  };
  const Case cases[] = {
      {"all on the layout", "2024, 10:30 @ [#7]!\n", us, 0, {{4, false}, {8, false}, {12, false}, {16, false}, {20, false}}},
      {"lacking in the middle", "12 é 34", us, 0, {{7, true}}},
      {"lacking at the start", "☺12345678", us, 0, {{9, true}}},
      {"lacking only at the end", "12345678你", us, 0, {{9, true}}},
      {"another layout has it", "§ (3)=?", de, 0, {{4, false}, {7, false}}},
      {"what is typed already does not count", "é 123456", us, 1, {{5, false}, {8, false}}},
      {"no layout known", "123", LayoutKeys{}, 0, {{3, true}}},
  };
  for (const auto& c : cases) EXPECT_EQ(cut(c.text, c.keys, c.from), c.runs) << c.what;
}

// The seat's locks cannot be read through the portal: a letter's case depends on Caps Lock, and
// with a layout whose keys lock a level or Shift, every key's character does. What depends on a
// lock is pasted.
TEST(TypingRuns, WhatALockedModifierWouldChangeIsPasted) {
  struct Case {
    const char* what;
    const char* layout;
    const char* variant;
    const char* options;
    std::string text;
    Runs runs;
  };
  const Case cases[] = {
      {"letters under Caps Lock", "us", "", "", "Seven Tests", {{11, true}}},
      {"digits and signs are typed under Caps Lock and Num Lock", "us", "", "", "7, 10:30", {{4, false}, {8, false}}},
      {"a German letter", "de", "", "", "12 ü", {{4, true}}},
      {"Caps Lock as Shift Lock changes digits", "us", "", "caps:shiftlock", "7, 10", {{5, true}}},
      {"a level lock changes digits (Neo)", "de", "neo", "", "7, 10", {{5, true}}},
      {"a level-5 lock where the layout has no fifth level changes nothing", "de", "", "lv5:ralt_switch_lock", "7, 10",
       {{4, false}, {5, false}}},
  };
  for (const auto& c : cases) {
    const LayoutKeys keys = layout(c.layout, c.options, c.variant);
    ASSERT_FALSE(keys.places.empty()) << c.what;
    EXPECT_EQ(cut(c.text, keys), c.runs) << c.what;
  }
}

}  // namespace
}  // namespace sayo::paste
