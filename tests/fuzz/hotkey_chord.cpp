// Hotkey chords as the page sends them (validate_hotkey, update_settings) and settings.json
// holds them.
//   - a chord that parses names a canonical key and a keysym, and its canonical text
//     ("Ctrl+Shift+Semicolon") parses back to the same chord;
//   - a refusal is never empty.
#include "fuzz.hpp"
#include "hotkey/chord.hpp"

namespace {

using namespace sayo;
using namespace sayo::hotkey;

std::string canonical_text(const Chord& chord) {
  std::string out;
  if (chord.modifiers & kCtrl) out += "Ctrl+";
  if (chord.modifiers & kShift) out += "Shift+";
  if (chord.modifiers & kAlt) out += "Alt+";
  if (chord.modifiers & kSuper) out += "Super+";
  return out + chord.key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  auto chord = parse_chord(text);
  fuzz::check(chord.has_value() == validate_chord(text).has_value(), "validate_chord agrees with parse_chord");
  if (!chord) {
    fuzz::check(!chord.error().empty(), "a refusal says why");
    return 0;
  }
  fuzz::check(!chord->key.empty() && !chord->keysym.empty(), "a chord names its key and keysym");
  fuzz::check((chord->modifiers & ~0x0F) == 0, "only the four modifier bits");
  const std::string canonical = canonical_text(*chord);
  auto again = parse_chord(canonical);
  fuzz::check(again.has_value(), "the canonical text parses", canonical);
  fuzz::check(*again == *chord, "the canonical text parses to the same chord", canonical);
  return 0;
}
