#include "commands/run_app.hpp"

#include <cstdio>
#include <cstdlib>

#include "commands/logging.hpp"
#include "settings/settings.hpp"

namespace sayo::commands {

void run_app() {
  init_logging();

  // From here on this copy is the settings of the running application.
  const settings::Settings settings = settings::Settings::load_from(settings::settings_path());
  static_cast<void>(settings);

  // The desktop host (application, windows, event loop) comes next; until then start-up ends here.
  std::fflush(stdout);
  std::exit(0);
}

}  // namespace sayo::commands
