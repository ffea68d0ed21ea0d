#include <EGL/egl.h>

#include "host/gtk/gtk_internal.hpp"

namespace sayo::host::gtk {

bool init_gtk_without_gl() {
  // WebKit opens an EGL display in this process when it makes its web context; with software
  // drawing the pages show without one. libglvnd reads its driver list once, at the first
  // EGL call, so an empty list read here holds for this process only. Without libglvnd the
  // variable means nothing and EGL works as before.
  if (g_getenv("__EGL_VENDOR_LIBRARY_DIRS") == nullptr && g_getenv("__EGL_VENDOR_LIBRARY_FILENAMES") == nullptr) {
    g_setenv("__EGL_VENDOR_LIBRARY_DIRS", "/nonexistent", TRUE);
    (void)eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    g_unsetenv("__EGL_VENDOR_LIBRARY_DIRS");
  }
  // GDK reads its flags once, in gtk_init: its GL probe of the X display (GLX) is skipped.
  const bool own_flag = g_getenv("GDK_GL") == nullptr;
  if (own_flag) g_setenv("GDK_GL", "disable", TRUE);
  const bool opened = gtk_init_check(nullptr, nullptr);
  if (own_flag) g_unsetenv("GDK_GL");
  return opened;
}

}  // namespace sayo::host::gtk
