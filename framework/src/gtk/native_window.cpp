/*
 * Builds top-level GTK windows from a WindowSpec and defines two helpers of GtkNativeWindow:
 * reading a launch time out of a startup id, and finding a timestamp for activation requests. A
 * window that asks to be centred gets GTK's centring first. A one-shot map-event handler then
 * re-centres it using the frame extents the window manager reports.
 */
#include "native_window.hpp"

#include <charconv>

// Last: the X11 headers define macros (Bool, None, Status) that clash with names above.
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace deskview::gtk {
namespace {

// Centres a window on the primary monitor, frame and title bar included. The frame's size is
// only known once the window manager has framed the window, so this runs when it is mapped.
gboolean center_on_primary_monitor(GtkWidget* widget, GdkEvent*, gpointer) {
  // Disconnects itself first, so that a window shown again after being hidden is not pulled back
  // to the centre.
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(center_on_primary_monitor), nullptr);
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // Falls back to the first monitor when the display names no primary one. With neither monitor,
  // or with no GdkWindow yet, the window stays where GTK put it.
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!gdk_window || !monitor) return FALSE;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk_window, &frame);
  // Example: a monitor 1920 wide at x 0 and a frame 1000 wide give x = 0 + (1920 - 1000) / 2 =
  // 460.
  const int x = area.x + (area.width - frame.width) / 2;
  const int y = area.y + (area.height - frame.height) / 2;
  if (x != frame.x || y != frame.y) gtk_window_move(GTK_WINDOW(widget), x, y);
  // FALSE lets other map-event handlers run as well.
  return FALSE;
}

}  // namespace

guint32 GtkNativeWindow::launch_time_of(const std::string& startup_id) {
  // rfind takes the last "_TIME", and the 5 skips its letters. Everything after it must be digits
  // that fit a guint32: "app_TIME1234" gives 1234, while "_TIME12x", an overflowing number or an
  // empty tail give 0.
  const std::size_t at = startup_id.rfind("_TIME");
  if (at == std::string::npos) return 0;
  guint32 time = 0;
  const char* first = startup_id.data() + at + 5;
  const char* last = startup_id.data() + startup_id.size();
  const auto [end, error] = std::from_chars(first, last, time);
  return error == std::errc() && end == last ? time : 0;
}

guint32 GtkNativeWindow::user_time() const {
  // Outside an input event this is GDK_CURRENT_TIME. Only an X11 window then asks the server for
  // its time; other backends keep GDK_CURRENT_TIME.
  guint32 time = gtk_get_current_event_time();
#ifdef GDK_WINDOWING_X11
  GdkWindow* gw = gdk_window();
  if (time == GDK_CURRENT_TIME && gw && GDK_IS_X11_WINDOW(gw)) time = gdk_x11_get_server_time(gw);
#endif
  return time;
}

GtkWindow* new_top_level_window(const WindowSpec& spec) {
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, spec.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(spec.inner_size.width),
                              static_cast<int>(spec.inner_size.height));
  // A minimum size is set only when the spec gives one; otherwise GTK's own minimum applies.
  if (spec.min_inner_size) {
    GdkGeometry geometry{};
    geometry.min_width = static_cast<int>(spec.min_inner_size->width);
    geometry.min_height = static_cast<int>(spec.min_inner_size->height);
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(window, spec.resizable);
  if (spec.center) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    g_signal_connect(window, "map-event", G_CALLBACK(center_on_primary_monitor), nullptr);
  }
  return window;
}

}  // namespace deskview::gtk
