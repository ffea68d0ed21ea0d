#include <glib.h>

#include <atomic>

#include "host/main_thread.hpp"

namespace sayo::host {
namespace {

std::atomic<bool> g_loop_ended{false};

gboolean run_posted(gpointer data) noexcept {
  auto* fn = static_cast<std::function<void()>*>(data);
  // A failure inside fn is a fatal failure of the main thread, like any other main-loop callback.
  if (*fn) (*fn)();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) noexcept { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void claim_main_thread() {
  sayo::mark_main_thread();
  // Owning the default context keeps g_main_context_invoke from running posted work on the
  // posting thread while the main loop is not iterating (before it starts, after it ends).
  static bool claimed = g_main_context_acquire(g_main_context_default());
  static_cast<void>(claimed);
  g_loop_ended = false;
}

void run_on_main(std::function<void()> fn) {
  if (sayo::on_main_thread()) {
    fn();
    return;
  }
  auto owned = std::make_unique<std::function<void()>>(std::move(fn));
  g_main_context_invoke_full(g_main_context_default(), G_PRIORITY_DEFAULT, run_posted, owned.release(), free_posted);
}

void defer_on_main(std::function<void()> fn) {
  auto owned = std::make_unique<std::function<void()>>(std::move(fn));
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, owned.release(), free_posted);
}

bool main_loop_ended() { return g_loop_ended.load(); }

namespace detail {
void set_main_loop_ended(bool ended) { g_loop_ended = ended; }
}  // namespace detail

}  // namespace sayo::host
