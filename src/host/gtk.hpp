// The desktop backend of the host: GTK 3 windows with WebKitGTK 4.1 web views on X11, a
// GtkApplication for the main loop, single instance over the session bus and the app.quit
// accelerator, pages served from the asset table over the sayo-app scheme. Main thread only.
#pragma once

#include <memory>

#include "host/backend.hpp"

namespace sayo::host {

std::unique_ptr<Backend> make_gtk_backend();

}  // namespace sayo::host
