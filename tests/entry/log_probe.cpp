// Sets up logging from the environment like run_app does, then writes:
//   levels   every level for two targets, and plain spdlog records
//   threads  many long lines from several threads at once
//   twice    sets up logging a second time
//   glib     GLib records of several domains and levels
#include <glib.h>

#include <string>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "commands/logging.hpp"
#include "lib/fatal.hpp"
#include "log/log.hpp"

int main(int argc, char** argv) {
  using sayo::log::Level;
  const std::string mode = argc > 1 ? argv[1] : "levels";
  sayo::mark_main_thread();
  sayo::install_terminate_handler();
  sayo::commands::init_logging();

  if (mode == "twice") {
    sayo::commands::init_logging();
    return 0;
  }
  if (mode == "glib") {
    g_log("Gtk", G_LOG_LEVEL_WARNING, "probe %s", "warning");
    g_log(nullptr, G_LOG_LEVEL_MESSAGE, "probe message");
    g_log("GLib-GIO", G_LOG_LEVEL_DEBUG, "probe debug");
    g_log("GLib-GIO", G_LOG_LEVEL_CRITICAL, "probe critical");
    return 0;
  }
  if (mode == "threads") {
    const std::string long_text(3000, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([t, &long_text] {
        for (int i = 0; i < 200; ++i) sayo::log::info("sayo_desktop_lib::probe", long_text, {{"t", t}, {"i", i}});
      });
    }
    for (auto& t : threads) t.join();
    return 0;
  }
  for (const char* target : {"sayo_desktop_lib::probe", "other_crate::module"}) {
    for (Level level : {Level::trace, Level::debug, Level::info, Level::warn, Level::error}) {
      sayo::log::write(level, target, "probe", {{"n", 1}, {"path", "/tmp/a b"}});
    }
  }
  spdlog::warn("plain warn {}", 1);
  auto component = spdlog::default_logger()->clone("plain_component");
  component->debug("plain debug");
  component->info("plain info");
  return 0;
}
