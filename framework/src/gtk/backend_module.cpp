// The GTK backend module's entry point, which the executable looks up by name once it has
// loaded the module (backend_loader.cpp).
#include "backend_module.hpp"

#include <gdk/gdk.h>

#include "deskview/app.hpp"

extern "C" __attribute__((visibility("default"))) deskview::Backend* deskview_gtk_create_backend() {
  return deskview::gtk::make_gtk_backend().release();
}

extern "C" __attribute__((visibility("default"))) GAppLaunchContext* deskview_gtk_new_app_launch_context() {
  GdkDisplay* display = gdk_display_get_default();
  return display ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)) : nullptr;
}
