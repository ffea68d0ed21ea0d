/*
 * Writes keymaps as text, compiles them with xkbcommon and compares what the keys type with the
 * keysyms asked for, then checks how a long text is split among keymaps. Keycodes run up from
 * kFirstKeycode in the order of the keysyms given, which keys_of counts on.
 */
#include <xkbcommon/xkbcommon.h>

#include <gtest/gtest.h>

#include "paste/keymap_writer.hpp"
#include "paste/keysyms.hpp"

namespace sayo::paste {
namespace {

// What each key of a written keymap types, read back through xkbcommon as a compositor would.
std::vector<unsigned long> keys_of(const std::string& keymap_text, std::size_t count) {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES);
  xkb_keymap* keymap =
      xkb_keymap_new_from_string(context, keymap_text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
  std::vector<unsigned long> out;
  // Text that does not compile gives an empty list, so the caller's comparison fails instead of a
  // null keymap being used.
  if (keymap) {
    xkb_state* state = xkb_state_new(keymap);
    for (std::size_t i = 0; i < count; ++i) {
      // With every modifier the state can hold down: the key still types its one symbol.
      xkb_state_update_mask(state, 0xFF, 0, 0, 0, 0, 0);
      out.push_back(xkb_state_key_get_one_sym(state, kFirstKeycode + static_cast<xkb_keycode_t>(i)));
    }
    xkb_state_unref(state);
    xkb_keymap_unref(keymap);
  }
  xkb_context_unref(context);
  return out;
}

TEST(WriteKeymap, EveryKeyTypesItsCharacterWhateverTheModifiers) {
  const auto syms = keysyms_for_text("aZ é☺你😀\n\t~ß");
  auto keymap = write_keymap(syms);
  ASSERT_TRUE(keymap) << keymap.error();
  EXPECT_EQ(keys_of(*keymap, syms.size()), syms);
}

TEST(WriteKeymap, HoldsAFullKeymapAndRefusesMore) {
  std::vector<unsigned long> syms;
  // Consecutive code points keep the keysyms distinct, so each needs a key of its own.
  for (unsigned long cp = 0x4E00; syms.size() < kKeymapKeys; ++cp) syms.push_back(0x01000000UL | cp);
  auto keymap = write_keymap(syms);
  ASSERT_TRUE(keymap) << keymap.error();
  EXPECT_EQ(keys_of(*keymap, syms.size()), syms);
  syms.push_back('a');
  EXPECT_FALSE(write_keymap(syms));
}

TEST(PlanKeymaps, CutsTheTextWhereItsCharactersNoLongerFitOneKeymap) {
  struct Case {
    std::string text;
    std::size_t keys;
    std::vector<std::pair<std::size_t, std::string>> stretches;  // end, distinct keys
  };
  // With 2 keys, abcabd is cut before the c at index 2, as a and b fill the keymap. The next one
  // starts empty and takes c and a, then b at index 4 opens the last. So end counts from the start
  // of the whole text and is exclusive, and keys stand in order of first use.
  const Case cases[] = {
      {"", 3, {}},
      {"abcabcabc", 3, {{9, "abc"}}},
      {"abcd", 3, {{3, "abc"}, {4, "d"}}},
      {"aabbccdda", 3, {{6, "abc"}, {9, "da"}}},
      {"abcabd", 2, {{2, "ab"}, {4, "ca"}, {6, "bd"}}},
  };
  for (const auto& c : cases) {
    std::vector<unsigned long> text(c.text.begin(), c.text.end());
    const auto plan = plan_keymaps(text, c.keys);
    ASSERT_EQ(plan.size(), c.stretches.size()) << c.text;
    for (std::size_t i = 0; i < plan.size(); ++i) {
      EXPECT_EQ(plan[i].end, c.stretches[i].first) << c.text << " stretch " << i;
      EXPECT_EQ(plan[i].keys, std::vector<unsigned long>(c.stretches[i].second.begin(), c.stretches[i].second.end()))
          << c.text << " stretch " << i;
    }
  }
}

}  // namespace
}  // namespace sayo::paste
