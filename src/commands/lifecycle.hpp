// The application-wide parts of start-up and shutdown: the application builder with its
// plugins in order, the application context made on a thread of its own with an 8 MiB stack,
// and the framework callbacks handle_run_event and handle_second_instance. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "app_config/app_config.hpp"
#include "host/host.hpp"

namespace sayo::commands {

// Plugins in their order (single instance, opener, notification, dialog, clipboard, deep link,
// global shortcut, autostart), dispatch_command as the invoke handler, and `setup`.
host::App::Builder app_builder(host::SetupFn setup);

// Runs app_config::inner on its own thread with an 8 MiB stack and waits for it. A thread that
// cannot be made, or a failure while making the context, is a fatal failure (status 101).
app_config::AppContext create_context(const host::AssetTable& assets);

// Keeps what is said when the application quits (state/kept.hpp): the state machine finishes a
// recording under way and hands it, with a dictation being encoded or sent, to pipelines that
// keep it instead of sending it; this waits (a few seconds at most) until the machine has done
// so and every such recording is in the kept folder, and keeps any upload in flight whose
// folder could not be written. Main thread; waits for no work of the main thread.
void keep_recordings_on_quit(host::App& app);

// On an exit request (the tray's Quit, a signal, and whatever else asks the application to exit)
// the recordings are kept, then every window is destroyed (errors ignored) and the exit goes on.
// The final exit event (also the application menu's Quit, which sends no request) keeps them as
// well; every other run event is left alone.
void handle_run_event(host::App& app, const host::RunEvent& event);

// SIGTERM, SIGINT and SIGHUP (a logout, Ctrl+C, a closed terminal) quit as the tray's Quit
// does, through the main loop: GLib's unix signal sources, so nothing runs in the raw handler.
// Main thread, before the loop runs.
void quit_on_signals(host::App& app);

// What every way out does once the main loop has ended: a text being typed stops and gives
// its borrowed keycodes back (waiting a few seconds at most). Main thread.
void before_exit();

// A second launch. With --toggle among its arguments: one press of the hotkey (no window is
// shown or focused). Otherwise the main window is unminimised, shown and focused, in this order,
// each step's error ignored; the folder is not used here.
void handle_second_instance(host::App& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace sayo::commands
