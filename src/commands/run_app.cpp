#include "commands/run_app.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "api/session.hpp"
#include "commands/lifecycle.hpp"
#include "commands/logging.hpp"
#include "commands/setup.hpp"
#include "host/gtk.hpp"
#include "lib/fatal.hpp"
#include "log/log.hpp"
#include "paths/paths.hpp"
#include "web_assets/web_assets.hpp"

namespace sayo::commands {
namespace {

// Where the way up to the tray and the hotkey goes (bench/startup reads these).
void step(std::string_view name) { log::trace("sayo_desktop_lib::commands", "start-up", {{"step", name}}); }

}  // namespace

void run_app() {
  // 1. Logging.
  init_logging();

  // 2. From here on this copy is the settings of the running application.
  auto settings_file = paths::settings_path();
  settings::Settings settings = settings::Settings::load_from(settings_file);
  // A file that could not be used is moved aside before anything can write a new one, so the
  // user can be told where it is.
  std::optional<std::filesystem::path> set_aside;
  if (auto moved = settings.set_aside_unusable(); !moved) {
    log::warn(settings::kLogTarget, "unusable settings.json not set aside", {{"err", moved.error().display()}});
  } else {
    set_aside = std::move(*moved);
  }
  step("settings read");

  // The set-up step takes the inputs made below; it runs only once the loop has started.
  auto inputs = std::make_shared<std::optional<SetupInputs>>();
  auto builder = app_builder([inputs](host::App& app) {
    if (!*inputs) return host::Result(std::unexpected(std::string("start-up did not finish")));
    return setup_app(app, std::move(**inputs));
  });

  // No application menu of our own: the host's <Primary>q ends the application. The
  // application context is made on its own thread with an 8 MiB stack.
  auto context = create_context(web_assets::embedded_assets());
  step("context made");

  // A second launch (each sayo:// link a browser opens makes one) hands its arguments to the
  // running instance here and is done, before it reads the keyring or asks the service anything:
  // a check of the stored token from here could end in deleting the running instance's token.
  auto app = builder.build(std::move(context.host), host::make_gtk_backend());
  if (!app) fatal("the application cannot be built: " + app.error());
  if ((*app)->handed_over()) {
    std::fflush(stdout);
    std::_Exit(0);
  }
  step("application built");

  // 3-5. The credential store and the client. The stored token (a read error counts as none)
  // is read and verified once beside the rest of start-up: reading it may wait on the
  // keyring's unlock prompt for as long as the user takes. Set-up hands the outcome on.
  credentials::SharedStore store = std::make_shared<credentials::KeyringStore>();
  auto restore = api::PendingRestore::start(settings.api_base_url, store);
  step("sign-in restore started");

  // 6. The shared client cell, without a token until the restore brings one.
  auto api = std::make_shared<api::ApiCell>(api::SayoApiClient::create(settings.api_base_url));

  // 7. The engine's channels, made before any of their users exist.
  auto [events, event_receiver] = rt::unbounded_channel<state::StateEvent>();
  auto [outputs, output_receiver] = rt::unbounded_channel<state::StateOutput>();
  inputs->emplace(SetupInputs{std::move(settings), std::move(settings_file), std::nullopt, std::move(restore),
                              std::move(api), std::move(store), std::move(events), std::move(event_receiver),
                              std::move(outputs), std::move(output_receiver), std::move(set_aside)});

  // The event loop: the hidden main window, then set-up, then events until exit, which the
  // session's signals ask for as the tray's Quit does.
  quit_on_signals(**app);
  int code = (*app)->run(handle_run_event);
  before_exit();
  std::fflush(stdout);
  std::fflush(stderr);
  // Worker threads may still run; static destructors must not race them.
  std::_Exit(code);
}

}  // namespace sayo::commands
