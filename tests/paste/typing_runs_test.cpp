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

LayoutKeys layout(const char* name) {
  std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                     xkb_context_unref);
  const xkb_rule_names names{"evdev", "pc105", name, "", ""};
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
      {"all on the layout", "Hello, World!\n", us, 0, {{4, false}, {8, false}, {12, false}, {14, false}}},
      {"lacking in the middle", "ab é cd", us, 0, {{7, true}}},
      {"lacking at the start", "☺abcdefgh", us, 0, {{9, true}}},
      {"lacking only at the end", "abcdefgh你", us, 0, {{9, true}}},
      {"another layout has it", "Grüße", de, 0, {{4, false}, {5, false}}},
      {"what is typed already does not count", "é abcdef", us, 1, {{5, false}, {8, false}}},
      {"no layout known", "abc", LayoutKeys{}, 0, {{3, true}}},
  };
  for (const auto& c : cases) EXPECT_EQ(cut(c.text, c.keys, c.from), c.runs) << c.what;
}

}  // namespace
}  // namespace sayo::paste
