/*
 * Carries window operations from any caller to the platform backend on the main thread, and passes
 * deliveries to the page through PageDeliveries. A window does nothing useful until attach gives
 * it a backend; after mark_destroyed, operations report that it is gone and deliveries are
 * answered as not taken. Backend access goes through with_impl, which looks at the backend only
 * once on the main thread. Event handlers are the one part guarded by a mutex.
 */
#include <algorithm>

#include "host/backend.hpp"
#include "host/page.hpp"

namespace sayo::host {

bool valid_label(std::string_view label) {
  return !label.empty() && std::all_of(label.begin(), label.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '/' || c == ':';
  });
}

Window::Window(App& app, WindowConfig config) : app_(app), config_(std::move(config)) {}

Window::~Window() = default;

template <typename F>
Result Window::with_impl(F&& f) {
  // Keeps the window alive until the queued work has run. It requires that the window is owned by
  // a shared_ptr.
  auto self = shared_from_this();
  auto done = run_on_main_wait([self, f = std::forward<F>(f)]() -> Result {
    // Tested inside the main-thread work, not before it, because the window can be destroyed while
    // the work waits its turn.
    if (!self->impl_) return std::unexpected("window " + self->label() + " is gone");
    return f(*self->impl_);
  });
  // Two layers of failure: the outer one means the work could not be run, the inner one is the
  // operation's own result.
  if (!done) return std::unexpected(done.error());
  return *done;
}

Result Window::show() { return with_impl([](WindowBackend& w) { return w.show(); }); }
Result Window::hide() { return with_impl([](WindowBackend& w) { return w.hide(); }); }
Result Window::set_focus() { return with_impl([](WindowBackend& w) { return w.set_focus(); }); }
Result Window::unminimize() { return with_impl([](WindowBackend& w) { return w.unminimize(); }); }
Result Window::start_dragging() { return with_impl([](WindowBackend& w) { return w.start_dragging(); }); }
Result Window::center() { return with_impl([](WindowBackend& w) { return w.center(); }); }
// Acts on the backend directly, unlike close, which only hands the request to the app.
Result Window::destroy() {
  return with_impl([](WindowBackend& w) {
    w.destroy();
    return Result{};
  });
}

Result Window::set_position(double x, double y) {
  return with_impl([x, y](WindowBackend& w) { return w.set_position(x, y); });
}

Result Window::set_size(double width, double height) {
  return with_impl([width, height](WindowBackend& w) { return w.set_size(width, height); });
}

std::expected<bool, std::string> Window::is_visible() {
  bool visible = false;
  // Writing to a local by reference depends on with_impl waiting until the lambda has finished.
  auto done = with_impl([&visible](WindowBackend& w) {
    visible = w.is_visible();
    return Result{};
  });
  if (!done) return std::unexpected(done.error());
  return visible;
}

Result Window::close() {
  auto self = shared_from_this();
  auto done = run_on_main_wait([self]() -> Result {
    if (!self->impl_) return std::unexpected("window " + self->label() + " is gone");
    self->app_.window_close_requested(self->label());
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return *done;
}

Result Window::emit(std::string_view event, const Json& payload) { return app_.emit_to(label(), event, payload); }

void Window::on_event(std::function<void(Window&, WindowEvent&)> handler) {
  std::lock_guard lock(handlers_mutex_);
  handlers_.push_back(std::move(handler));
}

void Window::attach(std::unique_ptr<WindowBackend> impl) {
  impl_ = std::move(impl);
  // impl_ is set before this callback exists. Capturing this is sound because the window owns
  // page_.
  page_ = std::make_unique<PageDeliveries>([this](Delivery d) {
    if (impl_) impl_->send(std::move(d));
    else if (d.done) d.done(false);
  });
  // A page may already be showing before attach, so its finished load is reported here; otherwise
  // deliveries would stay queued.
  if (auto shown = impl_->shown_page()) page_->loaded(*shown);
}

void Window::deliver(Delivery delivery) {
  // Before attach and after mark_destroyed there is no page, yet the sender still gets its answer.
  if (!page_) {
    if (delivery.done) delivery.done(false);
    return;
  }
  page_->deliver(std::move(delivery));
}

void Window::dispatch_event(WindowEvent& event) {
  std::vector<std::function<void(Window&, WindowEvent&)>> handlers;
  {
    std::lock_guard lock(handlers_mutex_);
    // Handlers run on a copy with the lock released, so one may call on_event without deadlock. A
    // handler added that way first sees the next event.
    handlers = handlers_;
  }
  for (auto& h : handlers) h(*this, event);
}

void Window::mark_destroyed() {
  // Released later on this thread: the backend may still be inside one of its own callbacks.
  page_.reset();
  if (!impl_) return;
  // impl_ becomes null at once, so later operations fail cleanly while the object itself lives on
  // in the deferred lambda. A shared_ptr keeps that lambda copyable, which a unique_ptr would not.
  std::shared_ptr<WindowBackend> gone(std::move(impl_));
  defer_on_main([gone] {});
}

}  // namespace sayo::host
