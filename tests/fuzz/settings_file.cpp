// settings.json as start-up reads it (through a file, so the UTF-8 gate runs too), and the
// same text as an update_settings patch.
//   - a file that loads is written and loads back the same; so is its IPC text;
//   - an unusable file gives the defaults and keeps the bytes for the first save;
//   - a patch applied to loaded settings gives settings that are written and read back the same.
#include "fuzz.hpp"
#include "hotkey/chord.hpp"
#include "settings/settings.hpp"

namespace {

using namespace sayo;
using settings::LoadOutcome;
using settings::Settings;

void check_round_trip(const Settings& s) {
  for (const std::string& written : {s.to_file_text(), s.to_ipc_text()}) {
    auto parsed = json::parse_strict(written);
    fuzz::check(parsed.has_value(), "written settings parse", written);
    auto back = Settings::from_json(*parsed);
    fuzz::check(back.has_value(), "written settings read back", written);
    fuzz::check(*back == s, "written settings read back the same", written);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::MemFile file("settings.json");
  const std::string_view text = fuzz::text_of(data, size);

  const auto loaded = Settings::load(file.hold(text));
  if (loaded.outcome == LoadOutcome::loaded) {
    fuzz::check(!loaded.settings.corrupt_original, "a loaded file is not kept aside");
    check_round_trip(loaded.settings);
  } else {
    fuzz::check(loaded.outcome == LoadOutcome::corrupt || loaded.outcome == LoadOutcome::unreadable,
                "a file that exists is loaded, corrupt or unreadable");
    fuzz::check(loaded.settings == Settings::default_settings(), "an unusable file gives the defaults");
    fuzz::check(loaded.settings.corrupt_original != nullptr, "an unusable file is kept for the first save");
    fuzz::check_utf8(loaded.error, "the logged error is UTF-8");
  }

  auto value = json::parse_strict(text);
  if (!value) return 0;
  auto patch = settings::SettingsPatch::from_json(*value);
  if (!patch) return 0;
  Settings patched = loaded.settings;
  auto applied = patch->apply_to(patched, [](const std::string& chord) { return hotkey::validate_chord(chord); });
  if (applied) check_round_trip(patched);
  return 0;
}
