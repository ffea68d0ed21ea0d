// A headless application for tests: built with the real capability and the main window of the
// application configuration, started (windows made, setup run) and driven by pumping the loop.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app_config/app_config.hpp"
#include "host/headless.hpp"
#include "host/host.hpp"

namespace sayo::test {

struct HeadlessApp {
  std::unique_ptr<host::App> app;
  std::shared_ptr<host::headless::Probe> probe;
  host::App* operator->() const { return app.get(); }
};

inline host::Context headless_context() {
  auto ctx = app_config::inner(host::AssetTable{}).host;
  ctx.window_icon.reset();
  return ctx;
}

inline host::App::Builder all_plugins() {
  host::App::Builder b;
  b.plugin(host::plugins::single_instance({}))
      .plugin(host::plugins::opener())
      .plugin(host::plugins::notification())
      .plugin(host::plugins::dialog())
      .plugin(host::plugins::clipboard_manager())
      .plugin(host::plugins::deep_link())
      .plugin(host::plugins::global_shortcut())
      .plugin(host::plugins::autostart());
  return b;
}

// Builds and starts; `extra` windows are created after start with the same page.
inline HeadlessApp start_app(host::App::Builder builder, host::Context ctx = headless_context(),
                             const std::vector<std::string>& extra = {}) {
  auto made = host::headless::make_backend();
  auto built = builder.build(std::move(ctx), std::move(made.backend));
  EXPECT_TRUE(built.has_value()) << (built ? "" : built.error());
  HeadlessApp h{std::move(*built), made.probe};
  auto started = h.app->start();
  EXPECT_TRUE(started.has_value()) << (started ? "" : started.error());
  for (const auto& label : extra) {
    host::WindowConfig w;
    w.label = label;
    w.visible = false;
    EXPECT_TRUE(h.app->create_window(w).has_value());
  }
  return h;
}

// The envelope of one request, after letting any stray second answer arrive too.
inline host::Json answer_of(const host::headless::Answer& a) {
  auto envelope = a.wait();
  EXPECT_TRUE(envelope.has_value()) << "no answer";
  host::headless::pump();
  EXPECT_EQ(a.answers(), 1) << "answered more than once";
  return envelope.value_or(host::Json());
}

inline host::Json ok(host::Json value) { return host::Json{{"ok", true}, {"value", std::move(value)}}; }
inline host::Json err(std::string text) { return host::Json{{"ok", false}, {"error", std::move(text)}}; }

}  // namespace sayo::test
