#include "lib/entry.hpp"

#include <cstdlib>

#include "lib/fatal.hpp"

namespace sayo {

void run() {
  mark_main_thread();
  install_terminate_handler();
  std::exit(0);
}

}  // namespace sayo
