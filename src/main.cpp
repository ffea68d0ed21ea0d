#include "lib/command_line.hpp"
#include "lib/entry.hpp"

int main(int argc, char** argv) {
  sayo::quiet_broken_pipes();
  // --help, --version and usage errors answer before anything of the application starts.
  if (auto status = sayo::command_line::answer(argc, argv)) return *status;
  sayo::run();
}
