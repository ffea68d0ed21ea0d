// A small GTK window with a multi-line text view that receives typed text, driven through
// its standard input and output. It runs on whichever display GDK picks (GDK_BACKEND=wayland:
// a native Wayland client).
//   on start it prints "ready <X window id>" once the window is mapped (0 on Wayland);
//   "active" answers 1 when the window has the keyboard focus, else 0;
//   "get"   answers the buffer's byte length on one line, then the bytes;
//   "clear" empties the buffer and the input counts and answers "ok";
//   "inputs" answers "K P A": the keys that typed a character, the pastes (Ctrl+V and the like),
//           and the keys that typed a character after the first paste, since "clear";
//   "wait N MS" answers, once the buffer holds N characters, the wall-clock time in
//           microseconds at which its N-th character arrived, or "timeout" after MS ms;
//   "held"  answers the keys the window saw go down and not come up, as "N code...".
// Waiting is event-driven, so the reader needs no polling, which would take the window's time
// (each "get" copies the whole buffer) and blur the moment of arrival.
// The plain GTK input method is used, so no input-method daemon stands between the keys and
// the buffer.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

namespace {

GtkWidget* g_window = nullptr;
GtkTextBuffer* g_buffer = nullptr;
std::vector<gint64> g_arrived;  // [n]: when the buffer first held n + 1 characters since "clear"
std::size_t g_waiting_for = 0;  // characters a pending "wait" wants; 0: none pending
guint g_wait_timeout = 0;
// Since "clear":
unsigned g_keys = 0;
unsigned g_pastes = 0;
unsigned g_keys_after_paste = 0;
std::set<guint16> g_down;  // hardware keycodes pressed and not yet released

void answer_wait(const char* text) {
  std::puts(text);
  std::fflush(stdout);
  g_waiting_for = 0;
  if (g_wait_timeout != 0) g_source_remove(g_wait_timeout);
  g_wait_timeout = 0;
}

void check_wait() {
  if (g_waiting_for == 0 || g_arrived.size() < g_waiting_for) return;
  char line[32];
  std::snprintf(line, sizeof line, "%" G_GINT64_FORMAT, g_arrived[g_waiting_for - 1]);
  answer_wait(line);
}

void on_changed(GtkTextBuffer* buffer, gpointer) {
  const auto count = static_cast<std::size_t>(gtk_text_buffer_get_char_count(buffer));
  if (count > g_arrived.size()) g_arrived.resize(count, g_get_real_time());
  check_wait();
}

// Before the text view handles the key: one that types a character (no Control held).
gboolean on_key_release(GtkWidget*, GdkEventKey* event, gpointer) {
  g_down.erase(event->hardware_keycode);
  return FALSE;
}

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
  g_down.insert(event->hardware_keycode);
  const bool types = (gdk_keyval_to_unicode(event->keyval) != 0 || event->keyval == GDK_KEY_Return ||
                      event->keyval == GDK_KEY_Tab) &&
                     !(event->state & GDK_CONTROL_MASK);
  if (types) {
    ++g_keys;
    if (g_pastes > 0) ++g_keys_after_paste;
  }
  return FALSE;
}

void on_paste(GtkTextView*, gpointer) { ++g_pastes; }

gboolean on_wait_timeout(gpointer) {
  g_wait_timeout = 0;
  answer_wait("timeout");
  return G_SOURCE_REMOVE;
}

gboolean on_command(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* line = nullptr;
  gsize length = 0;
  const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
    gtk_main_quit();
    return FALSE;
  }
  if (line && std::strcmp(line, "get\n") == 0) {
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(g_buffer, &start, &end);
    gchar* text = gtk_text_buffer_get_text(g_buffer, &start, &end, TRUE);
    const std::size_t size = std::strlen(text);
    std::printf("%zu\n", size);
    std::fwrite(text, 1, size, stdout);
    std::fflush(stdout);
    g_free(text);
  } else if (line && std::strcmp(line, "clear\n") == 0) {
    gtk_text_buffer_set_text(g_buffer, "", 0);
    g_arrived.clear();
    g_keys = g_pastes = g_keys_after_paste = 0;
    std::puts("ok");
    std::fflush(stdout);
  } else if (line && std::strcmp(line, "inputs\n") == 0) {
    std::printf("%u %u %u\n", g_keys, g_pastes, g_keys_after_paste);
    std::fflush(stdout);
  } else if (line && std::strcmp(line, "held\n") == 0) {
    std::printf("%zu", g_down.size());
    for (guint16 code : g_down) std::printf(" %u", static_cast<unsigned>(code));
    std::puts("");
    std::fflush(stdout);
  } else if (line && std::strcmp(line, "active\n") == 0) {
    std::puts(gtk_window_is_active(GTK_WINDOW(g_window)) ? "1" : "0");
    std::fflush(stdout);
  } else if (line && std::strncmp(line, "wait ", 5) == 0) {
    char* end = nullptr;
    g_waiting_for = std::strtoul(line + 5, &end, 10);
    const unsigned long limit_ms = std::strtoul(end, nullptr, 10);
    if (g_waiting_for == 0) {
      answer_wait("0");
    } else {
      g_wait_timeout = g_timeout_add(static_cast<guint>(limit_ms), on_wait_timeout, nullptr);
      check_wait();
    }
  }
  g_free(line);
  return TRUE;
}

gboolean on_map(GtkWidget* window, GdkEvent*, gpointer) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  const unsigned long id = GDK_IS_X11_WINDOW(gdk_window) ? GDK_WINDOW_XID(gdk_window) : 0;
  std::printf("ready %lu\n", id);
  std::fflush(stdout);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  g_setenv("GTK_IM_MODULE", "gtk-im-context-simple", TRUE);
  g_setenv("NO_AT_BRIDGE", "1", TRUE);  // no accessibility bus: start-up must not wait on it
  gtk_init(&argc, &argv);
  GtkWidget* window = g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Sayo typing probe");
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
  GtkWidget* view = gtk_text_view_new();
  g_buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  g_signal_connect(g_buffer, "changed", G_CALLBACK(on_changed), nullptr);
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_press), nullptr);
  g_signal_connect(view, "key-release-event", G_CALLBACK(on_key_release), nullptr);
  g_signal_connect(view, "paste-clipboard", G_CALLBACK(on_paste), nullptr);
  // Scrolled, as text fields are: a long text must not grow the window past what the display
  // system can show (a Wayland compositor drops a client whose window is too large).
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(scrolled), view);
  gtk_container_add(GTK_CONTAINER(window), scrolled);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_command, nullptr);
  gtk_main();
  g_io_channel_unref(input);
  return 0;
}
