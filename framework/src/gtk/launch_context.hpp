// The launch context for starting other programs from a GTK application: it carries the display,
// the screen and the start-up notification that let the window manager hand the new program the
// focus. GDK makes it, and only the GTK backend module links GDK, so the context comes from there.
#pragma once

#include <gio/gio.h>

#include "gobject_ptr.hpp"

namespace deskview::gtk {

// A new launch context of the default display. Null before the backend has been started, or
// when it has no display. Main thread only.
GObjectPtr<GAppLaunchContext> new_app_launch_context();

}  // namespace deskview::gtk
