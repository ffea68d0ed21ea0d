/*
 * Checks how a JSON patch changes settings: which fields it touches, which input it refuses and
 * what remains after a refusal halfway. Text is parsed strictly, turned into a patch and applied
 * to a fixed starting value, and each stage can stop with an error message. The tables compare
 * whole settings objects, so an unintended change to another field also fails.
 */
#include <gtest/gtest.h>

#include <functional>

#include "settings/settings.hpp"

namespace sayo::settings {
namespace {

// The fields are filled so that changes show: a null input_device has something to clear, and
// last_email and project_dir have values that a patch must leave alone.
Settings base() {
  Settings s;
  s.input_device = "Old Mic";
  s.last_email = "keep@x";
  s.project_dir = "/keep";
  return s;
}

// Runs all three stages and returns the first error as text. On a failed apply the partly changed
// copy is discarded, so a test that needs to see it must call apply_to itself.
std::expected<Settings, std::string> patched(std::string_view text,
                                             const SettingsPatch::ChordCheck& check = {}) {
  auto value = json::parse_strict(text);
  if (!value) return std::unexpected(value.error());
  auto patch = SettingsPatch::from_json(*value);
  if (!patch) return std::unexpected(patch.error());
  Settings s = base();
  if (auto applied = patch->apply_to(s, check); !applied) return std::unexpected(applied.error());
  return s;
}

TEST(SettingsPatch, AppliesPresentFieldsOnly) {
  struct Case {
    const char* text;
    std::function<void(Settings&)> change;  // applied to base()
  };
  // Null clears input_device but leaves the other patchable fields as they were. An empty string
  // is a real value and is stored. Unknown keys are ignored and names are case-sensitive, so
  // "Model" does nothing while "model" applies.
  const Case cases[] = {
      {"{}", [](Settings&) {}},
      {R"({"input_device":null})", [](Settings& s) { s.input_device.reset(); }},
      {R"({"input_device":"USB Mic"})", [](Settings& s) { s.input_device = "USB Mic"; }},
      {R"({"input_device":""})", [](Settings& s) { s.input_device = ""; }},
      {R"({"model":null,"api_base_url":null,"record_hotkey":null,"autostart":null,"project_scan_enabled":null,)"
       R"("deep_scan_enabled":null})",
       [](Settings&) {}},
      {R"({"unknown":{"a":1},"Model":"x","model":"m"})", [](Settings& s) { s.model = "m"; }},
      {R"({"last_email":"new@x","project_dir":"/new"})", [](Settings&) {}},  // not patchable
      {R"({"api_base_url":"","record_hotkey":"Alt+K","autostart":true,"model":"","project_scan_enabled":false,)"
       R"("deep_scan_enabled":true})",
       [](Settings& s) {
         s.api_base_url = "";
         s.record_hotkey = "Alt+K";
         s.autostart = true;
         s.model = "";
         s.project_scan_enabled = false;
         s.deep_scan_enabled = true;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The expected value starts from the same base, so fields the case does not mention are
    // compared too.
    Settings want = base();
    c.change(want);
    auto got = patched(c.text);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, want);
  }
}

TEST(SettingsPatch, RefusesInvalidArguments) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Type errors name the value found and the type wanted, but not the field. For duplicates the
  // column is the closing quote of the repeated key: in the first such case the second "model"
  // spans columns 14 to 20.
  const Case cases[] = {
      {R"({"input_device":5})", "invalid type: integer `5`, expected a string"},
      {R"({"input_device":false})", "invalid type: boolean `false`, expected a string"},
      {R"({"autostart":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"model":["a"]})", "invalid type: sequence, expected a string"},
      {R"({"project_scan_enabled":1})", "invalid type: integer `1`, expected a boolean"},
      {R"("x")", "invalid type: string \"x\", expected struct SettingsPatch"},
      {"null", "invalid type: null, expected struct SettingsPatch"},
      {R"({"model":"a","model":"b"})", "duplicate field `model` at line 1 column 20"},
      {R"({"input_device":null,"input_device":"x"})", "duplicate field `input_device` at line 1 column 35"},
  };
  for (const auto& c : cases) {
    auto got = patched(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error(), c.error);
  }
}

// Fields are applied in a fixed order without rollback. The address is set first, then the chord
// is refused, so the model and the input device stay untouched although the patch contains them.
TEST(SettingsPatch, RejectedChordStopsAfterTheAddress) {
  auto reject = [](const std::string& chord) -> std::expected<void, std::string> {
    if (chord == "Bad+") return std::unexpected("unknown key: \"\"");
    return {};
  };
  Settings s = base();
  auto patch = SettingsPatch::from_json(
      *json::parse_strict(R"({"api_base_url":"http://new","record_hotkey":"Bad+","model":"m","input_device":null})"));
  ASSERT_TRUE(patch.has_value());
  auto applied = patch->apply_to(s, reject);
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error(), "unknown key: \"\"");
  Settings want = base();
  want.api_base_url = "http://new";
  EXPECT_EQ(s, want);

  // The same check lets a valid chord through, which shows that the refusal above came from the
  // chord itself.
  auto good = patched(R"({"record_hotkey":"Alt+K"})", reject);
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(good->record_hotkey, "Alt+K");
}

}  // namespace
}  // namespace sayo::settings
