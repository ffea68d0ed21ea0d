// The platform side of the host: what gtk/ and headless/ implement. Every method runs on the
// main thread; App is the only caller.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/host.hpp"

namespace sayo::host {

class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  virtual Result show() = 0;
  virtual Result hide() = 0;
  virtual Result set_focus() = 0;
  virtual Result unminimize() = 0;
  virtual Result start_dragging() = 0;
  virtual Result set_position(double x, double y) = 0;
  virtual Result set_size(double width, double height) = 0;
  virtual Result center() = 0;
  virtual bool is_visible() = 0;
  // Hands an event or a channel value to the page now (Window decides when; host/page.hpp).
  virtual void send(Delivery delivery) = 0;
  // The page already showing when the window is made, if any (a real web view starts loading it
  // and reports through App::page_loading and page_loaded instead).
  virtual std::optional<std::string> shown_page() const { return std::nullopt; }
  // Destroys the platform window; the backend reports it through App::window_destroyed.
  virtual void destroy() = 0;
};

class Backend {
 public:
  enum class Launch { primary, handed_over };
  virtual ~Backend() = default;

  // Opens the display and, for a single-instance app, finds a running instance; a second
  // launch hands its arguments over here. Errors are the platform's text.
  virtual std::expected<Launch, std::string> build(App& app, bool single_instance) = 0;
  // Runs the loop; calls app.start() once it is ready. Returns when quit() was called.
  virtual void run(App& app) = 0;
  // Set-up has run; then App::load_pages asked for the pages (either may come first). A backend
  // whose first page load is costly holds the pages of the windows made before set-up until both.
  virtual void setup_done() {}
  virtual void load_pages() {}
  virtual void quit() = 0;

  virtual std::expected<std::unique_ptr<WindowBackend>, std::string> create_window(App& app, Window& window) = 0;
  virtual std::optional<Monitor> primary_monitor() = 0;
  virtual Result clipboard_write_text(std::string_view text) = 0;
  // Starts the desktop's default handler for `uri` without waiting; `done` gets the outcome on
  // the main thread.
  virtual void launch_uri(std::string uri, std::function<void(Result)> done) = 0;
  virtual void pick_folder(Window* parent, const DialogOptions& options, DialogDone done) = 0;
};

}  // namespace sayo::host
