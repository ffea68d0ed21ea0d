#include "commands/lifecycle.hpp"

#include <glib-unix.h>
#include <pthread.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <future>
#include <optional>

#include "commands/app_data.hpp"
#include "commands/desktop.hpp"
#include "commands/registry.hpp"
#include "lib/fatal.hpp"
#include "log/log.hpp"
#include "paste/paste.hpp"
#include "state/kept.hpp"

namespace sayo::commands {
namespace {

constexpr std::string_view kTarget = "sayo_desktop_lib::commands";
constexpr std::size_t kContextStack = 8 * 1024 * 1024;
// A recording under way is handed over once its capture has stopped; one being encoded reaches
// the kept folder once its last segment is closed and written.
constexpr std::chrono::milliseconds kQuitHandOverLimit{5000};
constexpr std::chrono::milliseconds kQuitKeepLimit{10000};
// Stopping a text being typed takes one stretch of keys and a round trip to the window it
// goes to, which is given at most 2 s to answer.
constexpr std::chrono::milliseconds kTypingStopLimit{5000};

struct ContextJob {
  const host::AssetTable* assets;
  std::optional<app_config::AppContext> context;
};

void* make_context(void* data) noexcept {
  auto* job = static_cast<ContextJob*>(data);
  set_thread_name("sayo-app-context");
  // A failure here is reported as this thread's fatal failure and leaves no context.
  static_cast<void>(run_guarded([job] { job->context = app_config::inner(*job->assets); }));
  return nullptr;
}

}  // namespace

host::App::Builder app_builder(host::SetupFn setup) {
  host::App::Builder builder;
  builder.plugin(host::plugins::single_instance(handle_second_instance))
      .plugin(host::plugins::opener())
      .plugin(host::plugins::notification())
      .plugin(host::plugins::dialog())
      .plugin(host::plugins::clipboard_manager())
      .plugin(host::plugins::deep_link())
      .plugin(host::plugins::global_shortcut())
      .plugin(host::plugins::autostart());
  builder.invoke_handler(dispatch_command);
  builder.setup(std::move(setup));
  return builder;
}

app_config::AppContext create_context(const host::AssetTable& assets) {
  ContextJob job{&assets, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, make_context, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("unable to create thread with 8MiB stack: " + std::string(std::strerror(rc)));
  pthread_join(thread, nullptr);
  if (!job.context) fatal("the generated application context (app_config::inner) failed during creation");
  return std::move(*job.context);
}

void keep_recordings_on_quit(host::App& app) {
  auto data = app.state<AppData>();
  if (!data) return;
  // Broken (and so ready at once) should the machine be gone and the event dropped unheard.
  auto handed = std::make_shared<std::promise<void>>();
  auto handed_over = handed->get_future();
  if (data->state_events.send(state::event::Quit{[handed] { handed->set_value(); }}) &&
      handed_over.wait_for(kQuitHandOverLimit) != std::future_status::ready)
    log::warn(kTarget, "the engine did not hand over its recording before the exit");
  if (!data->kept) return;
  if (!data->kept->wait_arrived(kQuitKeepLimit))
    log::warn(kTarget, "a recording being encoded did not reach the kept folder before the exit");
  static_cast<void>(data->kept->keep_in_flight());
}

void handle_run_event(host::App& app, const host::RunEvent& event) {
  // Every way out keeps what the user said: the process ends without sending it.
  if (event.kind == host::RunEventKind::exit) keep_recordings_on_quit(app);
  if (event.kind != host::RunEventKind::exit_requested) return;
  keep_recordings_on_quit(app);
  for (const auto& window : app.windows()) static_cast<void>(window->destroy());
}

void quit_on_signals(host::App& app) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        signal,
        [](gpointer data) noexcept -> gboolean {
          static_cast<host::App*>(data)->exit(0);
          return G_SOURCE_CONTINUE;  // a second signal finds the exit already under way
        },
        &app);
  }
}

void before_exit() {
  if (!paste::end_typing(kTypingStopLimit))
    log::warn(kTarget, "typing did not stop before the exit");
}

void handle_second_instance(host::App& app, const std::vector<std::string>& args, const std::string&) {
  // A toggle is one press of the hotkey: the focused application keeps the focus, so no window.
  if (asks_toggle(args)) return toggle_from_command_line(app);
  auto main = app.window("main");
  if (!main) return;
  static_cast<void>(main->unminimize());
  static_cast<void>(main->show());
  static_cast<void>(main->set_focus());
}

}  // namespace sayo::commands
