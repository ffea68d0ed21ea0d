#include "paste/keymap_writer.hpp"

#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <unordered_set>

namespace sayo::paste {
namespace {

struct ContextDeleter {
  void operator()(xkb_context* c) const noexcept { xkb_context_unref(c); }
};
struct KeymapDeleter {
  void operator()(xkb_keymap* k) const noexcept { xkb_keymap_unref(k); }
};
struct FreeDeleter {
  void operator()(char* p) const noexcept { std::free(p); }
};

}  // namespace

std::expected<std::string, std::string> write_keymap(std::span<const unsigned long> keysyms) {
  if (keysyms.size() > kKeymapKeys) return std::unexpected(std::string("too many keys for one keymap"));
  // Self-contained (no includes), so the compositor needs no keymap files of its own.
  std::string text =
      "xkb_keymap {\n"
      "xkb_keycodes \"sayo\" {\n"
      "  minimum = 8;\n"
      "  maximum = 255;\n";
  for (std::size_t i = 0; i < keysyms.size(); ++i) {
    const auto code = std::to_string(kFirstKeycode + i);
    text += "  <K" + code + "> = " + code + ";\n";
  }
  text +=
      "};\n"
      "xkb_types \"sayo\" {\n"
      // Lock is consumed by every key, so a Caps Lock the application believes on never turns
      // a lower-case letter into a capital.
      "  type \"SAYO\" { modifiers = Lock; map[Lock] = Level1; level_name[Level1] = \"Any\"; };\n"
      "};\n"
      "xkb_compatibility \"sayo\" {\n"
      "};\n"
      "xkb_symbols \"sayo\" {\n";
  for (std::size_t i = 0; i < keysyms.size(); ++i) {
    char name[64] = {};
    if (xkb_keysym_get_name(static_cast<xkb_keysym_t>(keysyms[i]), name, sizeof name) <= 0) {
      return std::unexpected("no name for keysym " + std::to_string(keysyms[i]));
    }
    text += "  key <K" + std::to_string(kFirstKeycode + i) + "> { type = \"SAYO\", [ " + name + " ] };\n";
  }
  text += "};\n};\n";

  // Compiled and written out again by xkbcommon: what the compositor gets is a keymap xkbcommon
  // accepts, in its own canonical form.
  std::unique_ptr<xkb_context, ContextDeleter> context(xkb_context_new(
      static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES)));
  if (!context) return std::unexpected(std::string("xkbcommon context failed"));
  std::unique_ptr<xkb_keymap, KeymapDeleter> keymap(
      xkb_keymap_new_from_string(context.get(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
  if (!keymap) return std::unexpected(std::string("xkbcommon refused the keymap"));
  std::unique_ptr<char, FreeDeleter> written(xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1));
  if (!written) return std::unexpected(std::string("xkbcommon could not write the keymap"));
  return std::string(written.get());
}

std::vector<KeymapStretch> plan_keymaps(std::span<const unsigned long> text, std::size_t keys) {
  std::vector<KeymapStretch> out;
  std::unordered_set<unsigned long> seen;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (out.empty() || (!seen.contains(text[i]) && seen.size() == keys)) {
      out.emplace_back();
      seen.clear();
    }
    if (seen.insert(text[i]).second) out.back().keys.push_back(text[i]);
    out.back().end = i + 1;
  }
  return out;
}

}  // namespace sayo::paste
