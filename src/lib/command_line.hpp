// The command line, read in main() before anything else: --help and --version answer and end the
// process without reading the settings, the keyring, the display or the network; a sayo: link
// and the options the running application handles go on to run(); anything else is a usage
// error (exit status 2). Main thread, before run().
//
//   kOptions  every option, in the order --help lists them
//   decide()  what a command line asks for, without side effects
//   answer()  decide(), then print the answer: an exit status, or none when Sayo is to start
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sayo::command_line {

enum class Effect {
  help,     // print the options on standard output, exit 0
  version,  // print the version on standard output, exit 0
  launch,   // start Sayo, or hand the arguments to the one already running
};

struct Option {
  std::string_view short_name;  // "-h", or empty
  std::string_view name;        // "--help"
  std::string_view help;        // its line in --help
  Effect effect;
};

// An option the running application handles (it reaches that instance through the single-instance
// hand-over, as a sayo: link does) is one more row with Effect::launch.
inline constexpr std::array kOptions{
    Option{"-h", "--help", "print these options and exit", Effect::help},
    Option{"", "--version", "print the version and exit", Effect::version},
    Option{"", "--toggle", "start or end a dictation in the running Sayo, like the hotkey", Effect::launch},
};

// What the process does with its command line: start Sayo (no answer), or print `text` on standard
// output (status 0) or standard error (status 2) and exit.
struct Answer {
  int status = 0;
  bool to_stderr = false;
  std::string text;
};

// `args` without the program name. Options are read in order; the first --help or --version
// answers, the first unknown option or argument that is no sayo: link is a usage error.
std::optional<Answer> decide(std::span<const std::string_view> args);

// The --help text.
std::string usage();

// decide() on main's arguments and the answer printed: its exit status (1 when standard output
// cannot be written), or none when Sayo is to start.
std::optional<int> answer(int argc, char** argv);

}  // namespace sayo::command_line
