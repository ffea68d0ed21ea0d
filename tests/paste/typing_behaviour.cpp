// The behaviour table every injector answers for: what arrives in a real GTK text field is the
// text, character for character.
#include <linux/input-event-codes.h>

#include <thread>

#include "paste/paste.hpp"
#include "paste/typing_backend.hpp"

namespace sayo::paste::test {

std::string first_difference(const std::string& got, const std::string& expected) {
  std::size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  if (at == got.size() && at == expected.size()) return "the same";
  const std::size_t from = at >= 12 ? at - 12 : 0;
  return "first difference at byte " + std::to_string(at) + " of " + std::to_string(expected.size()) + ": got \"" +
         got.substr(from, 40) + "\", expected \"" + expected.substr(from, 40) + "\"";
}

std::string many_distinct_characters() {
  std::string text;
  for (int round = 0; round < 2; ++round) {
    for (char32_t cp = 0x4E00; cp < 0x4E00 + 400; ++cp) {
      text += static_cast<char>(0xE0 | (cp >> 12));
      text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (cp & 0x3F));
      if (cp % 7 == 0) text += "é ";
    }
  }
  return text;
}

void Typing::SetUp() {
  if (const std::string reason = backend().unavailable(); !reason.empty()) GTEST_SKIP() << reason;
  // The injector first: on a compositor without a keyboard of its own, the virtual keyboard is
  // the seat's first, and a window has no keyboard focus before it.
  auto made = backend().injector();
  ASSERT_TRUE(made) << made.error();
  injector = *made;
  probe.emplace(SAYO_PROBE_WINDOW, backend().display, backend().seat_has_keyboard);
  ASSERT_TRUE(probe->ready()) << "the probe window did not come up focused";
}

std::string Typing::type(const std::string& text, const std::string& expected) {
  probe->clear();
  auto kind = injector->inject(text);
  EXPECT_TRUE(kind) << (kind ? "" : kind.error());
  std::string got = probe->wait_for(expected);
  if (const auto seen = probe->inputs(); kind && seen) {
    EXPECT_EQ(seen->pastes, *kind == state::InjectorKind::clipboard_paste ? 1u : 0u) << "pastes the window saw";
    EXPECT_EQ(seen->keys_after_paste, 0u) << "keys typed after the paste";
  } else {
    ADD_FAILURE() << "the probe window did not say what reached it";
  }
  return got;
}

namespace {

// A lock the user left on changes nothing that arrives. Where a typist cannot read the seat's
// locks, it pastes what they would change.
TEST_F(Typing, LockedModifiersChangeNothing) {
  const int locks[] = {KEY_CAPSLOCK, KEY_NUMLOCK};
  const std::string text = "Caps Lock stays out of it: Seven Tests, one Exact text. 0123456789 ,.-/";
  for (const int lock : locks) {
    SCOPED_TRACE(lock == KEY_CAPSLOCK ? "Caps Lock" : "Num Lock");
    auto on = backend().tap_key(lock);
    ASSERT_TRUE(on) << on.error();
    const std::string got = type(text, text);
    EXPECT_TRUE(got == text) << first_difference(got, text);
    auto off = backend().tap_key(lock);
    ASSERT_TRUE(off) << off.error();
  }
}

TEST_F(Typing, EveryKindOfTextArrivesExactly) {
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"ascii", R"(Hello, World! 0123456789 ~`!@#$%^&*()_+-=[]{}|\;':",./<>? end)", ""},
      {"dictated", "Meet me at the café at noon ☺ 你好", ""},
      {"accents", "café naïve über Ærøskøbing straße ÇÃÕ ł ő ğ", ""},
      {"symbols", "€ £ ¥ © ® ± × ÷ — – “quoted” ‘single’ … • ° µ ¶ §", ""},
      {"cjk", "日本語のテキストです。中文输入测试。한국어 입력", ""},
      {"emoji", "😀 🎉 👍🏽 ❤️ 🇫🇷 🧑‍💻", ""},
      {"lines and tabs", "first line\nsecond\tafter a tab\r\nthird\rfourth\n\n", "first line\nsecond\tafter a tab\nthird\nfourth\n\n"},
      {"mixed", "Ça va? 東京 → 🚀 x²+y² ≤ z²; done.", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string expected = c.expected.empty() ? c.text : c.expected;
    const std::string got = type(c.text, expected);
    EXPECT_TRUE(got == expected) << c.what << ": " << first_difference(got, expected);
  }
}

TEST_F(Typing, AnEmptyTextTypesNothing) {
  probe->clear();
  EXPECT_EQ(injector->inject(""), state::InjectorKind::direct);
  // A character typed after it is the only one there.
  EXPECT_EQ(type("x", "x"), "x");
}

// More distinct characters than a keyboard map has room for, each several times, in an order
// that keeps needing the ones typed long before.
TEST_F(Typing, ManyDistinctCharactersArriveInOrder) {
  const std::string text = many_distinct_characters();
  const std::string got = type(text, text);
  EXPECT_TRUE(got == text) << first_difference(got, text);
}

TEST_F(Typing, TranscriptsOneAfterAnotherKeepTheirOrder) {
  probe->clear();
  const std::string parts[] = {"First sentence. ", "Zweiter Satz mit Umlauten äöü. ", "第三句。", " ☺ done"};
  std::string all;
  for (const auto& part : parts) {
    auto kind = injector->inject(part);
    ASSERT_TRUE(kind) << kind.error();
    all += part;
  }
  const std::string got = probe->wait_for(all);
  EXPECT_TRUE(got == all) << first_difference(got, all);
}

// Quitting stops a text being typed and lets no later one start. end_typing holds for the rest
// of the process, so this suite runs after Typing (ctest runs each case in a process of its own).
struct TypingAtQuit : Typing {};

TEST_F(TypingAtQuit, QuittingStopsTheTextBeingTypedAndTypesNothingAfter) {
  using namespace std::chrono_literals;
  // Capitals and shifted signs throughout: the quit may come while Shift is down.
  std::string text;
  while (text.size() < 20000) text += "The Quarterly Report is READY: \"Q3\" (+12%)! And The Team Will Review It?\n";
  probe->clear();
  std::expected<state::InjectorKind, std::string> typed;
  std::thread typing([&] { typed = injector->inject(text); });
  // Once keys arrive, the quit comes.
  probe->wait_for(text.substr(0, 40), 60s);
  const bool ended = end_typing(10s);
  typing.join();
  EXPECT_TRUE(ended) << "a typist still held the keyboard";
  std::string got;
  if (typed) {
    // A typist that had sent every key before the quit came (the window may still be reading them).
    got = probe->wait_for(text, 60s);
    EXPECT_TRUE(got == text) << first_difference(got, text);
  } else {
    EXPECT_NE(typed.error().find("Sayo is quitting"), std::string::npos) << typed.error();
    got = probe->wait_for(text, 3s);
    EXPECT_TRUE(text.starts_with(got) && got.size() < text.size()) << first_difference(got, text);
  }
  RecordProperty("typed_before_the_quit", std::to_string(got.size()));

  auto after = injector->inject("after the quit");
  ASSERT_FALSE(after);
  EXPECT_NE(after.error().find("Sayo is quitting"), std::string::npos) << after.error();
  std::this_thread::sleep_for(500ms);
  got = probe->text();
  EXPECT_TRUE(text.starts_with(got)) << "typed after the quit: " << first_difference(got, text);
  // Every key the typist pressed came up again (a Shift left down would shift the user's typing).
  const auto held = probe->held();
  ASSERT_TRUE(held) << "the probe window did not say which keys are down";
  EXPECT_TRUE(held->empty()) << "keys left down: " << ::testing::PrintToString(*held);
}

}  // namespace
}  // namespace sayo::paste::test
