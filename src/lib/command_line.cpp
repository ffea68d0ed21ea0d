/*
 * Decides from the launch arguments whether the process answers and exits or goes on to start.
 * answer() gathers the arguments, decide() checks them in order against kOptions and the link
 * test, and the resulting text goes to the stream the Answer names. usage() is laid out from the
 * same table, so a new row with an existing effect is recognized and listed without further
 * changes.
 */
#include "lib/command_line.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include "lib/version.hpp"

namespace sayo::command_line {
namespace {

// The link a browser opens through the desktop entry; the same test the deep-link facility
// applies to launch arguments (the scheme compares without regard to case).
bool is_sayo_link(std::string_view arg) {
  // The link needs something after the scheme: "SAYO:x" passes, "sayo:" alone does not. The size
  // test comes first because std::equal would otherwise read past the end of a shorter argument.
  constexpr std::string_view scheme = "sayo:";
  return arg.size() > scheme.size() && std::equal(scheme.begin(), scheme.end(), arg.begin(), [](char a, char b) {
           return a == std::tolower(static_cast<unsigned char>(b));
         });
}

const Option* find(std::string_view arg) {
  for (const Option& option : kOptions) {
    // Without the emptiness test, an empty argument would match the first option that has no short
    // name.
    if (arg == option.name || (!option.short_name.empty() && arg == option.short_name)) return &option;
  }
  return nullptr;
}

Answer usage_error(std::string message) {
  return {2, true, "sayo: " + message + "\n\n" + usage()};
}

bool write_all(std::FILE* stream, std::string_view text) {
  // fwrite may only fill the stdio buffer, and an error such as a full disk can first show when
  // the buffer is flushed, so both results count.
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0;
}

}  // namespace

std::string usage() {
  // Laid out as help2man reads it: the package's manual page is made from this text.
  std::string text =
      "Usage: sayo [OPTION]\n"
      "  or:  sayo sayo://auth/callback?code=CODE\n"
      "\n"
      "Voice dictation for the Linux desktop: press the record hotkey, speak, press\n"
      "it again, and the transcript is typed into the focused application.\n"
      "\n"
      "Without options Sayo starts, or shows the window of the Sayo already running.\n"
      "A sayo: link (the browser sign-in's return, sayo://auth/callback?code=... or\n"
      "?error=...) is handed to the running Sayo; browsers open these links through\n"
      "Sayo's desktop entry.\n"
      "\n"
      "Where the desktop has no global shortcuts portal (sway, older GNOME), bind\n"
      "sayo --toggle to the record hotkey in the desktop's own keyboard settings.\n"
      "It shows no window, so the text still lands in the focused application; with\n"
      "no Sayo running it starts Sayo.\n"
      "\n"
      "Options:\n";
  std::vector<std::string> names;
  for (const Option& option : kOptions) {
    // Four spaces take the place of "-h, ", so the long names start in the same column.
    names.push_back(std::string(option.short_name.empty() ? "    " : std::string(option.short_name) + ", ") +
                    std::string(option.name));
  }
  std::size_t width = 0;
  for (const auto& name : names) width = std::max(width, name.size());
  for (std::size_t i = 0; i < kOptions.size(); ++i) {
    // The longest entry gets two spaces before its help text. "-h, --help" is 10 characters and "
    // --version" is 13, so the first is padded with 5 spaces and the second with 2.
    text += "  " + names[i] + std::string(width - names[i].size() + 2, ' ') + std::string(kOptions[i].help) + "\n";
  }
  text +=
      "\n"
      "Files:\n"
      "The settings are kept in ~/.config/sayo/settings.json, or in\n"
      "$XDG_CONFIG_HOME/sayo/settings.json when XDG_CONFIG_HOME is set.\n"
      "\n"
      "Environment:\n"
      "SAYO_LOG sets the filter of the log, which goes to standard output\n"
      "(default info,sayo_desktop_lib=debug).\n";
  return text;
}

std::optional<Answer> decide(std::span<const std::string_view> args) {
  for (std::string_view arg : args) {
    if (arg.starts_with('-')) {
      const Option* option = find(arg);
      if (!option) return usage_error("unrecognized option '" + std::string(arg) + "'");
      // The continue for a launch option belongs to the for loop: it skips the link test below and
      // goes on to the next argument. So "--toggle --help" prints the help, and "--toggle foo" is
      // a usage error.
      switch (option->effect) {
        case Effect::help:
          return Answer{0, false, usage()};
        case Effect::version:
          return Answer{0, false, "sayo " + std::string(kVersion) + "\n"};
        case Effect::launch:
          continue;
      }
    }
    if (!is_sayo_link(arg)) return usage_error("unexpected argument '" + std::string(arg) + "'");
  }
  return std::nullopt;
}

std::optional<int> answer(int argc, char** argv) {
  std::vector<std::string_view> args;
  // Starts at 1 to leave out the program name. The views point into argv, and decide() copies what
  // it quotes into its message.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::optional<Answer> decided = decide(args);
  if (!decided) return std::nullopt;
  if (decided->to_stderr) {
    write_all(stderr, decided->text);
    return decided->status;
  }
  // As other command-line programs do: output that went nowhere is a failure.
  if (!write_all(stdout, decided->text)) {
    std::fputs("sayo: cannot write to standard output\n", stderr);
    return 1;
  }
  return decided->status;
}

}  // namespace sayo::command_line
