// The client area of a window: the view, and the places where the backend's own controls (bars
// and panels) go around it. While no control shows, the view fills the whole client area.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace deskview::gtk {

struct WindowChrome {
  GtkBox* top = nullptr;          // bars above the view, stacked top to bottom
  GtkOverlay* overlay = nullptr;  // its main child is the view; panels float over it
  GtkBox* bottom = nullptr;       // bars below the view, stacked top to bottom
};

// Builds the client area around `view` and returns its root widget, to be added to the window.
// The chrome lives as long as the view. Bars and panels added later manage their own visibility
// (gtk_widget_set_no_show_all) so that showing the window does not show them.
GtkWidget* build_window_chrome(WebKitWebView* view);

// The chrome around `view`, or null for a view that has none.
WindowChrome* window_chrome(WebKitWebView* view);

// What Escape does in a bar: `close` instead of hiding it. `data` lives as long as the bar.
void set_bar_closer(GtkWidget* bar, void (*close)(gpointer data), gpointer data);

// Keyboard access to the bars. F6 moves the focus from the page to the first bar that shows, on
// through the others (above the view, then below it) and back to the page; Shift+F6 goes the
// other way. Escape with the focus in a bar closes that bar and gives the page the focus. Both
// return false when they do nothing, so that the key goes on.
bool cycle_bar_focus(WebKitWebView* view, bool backwards);
bool close_focused_bar(WebKitWebView* view);

}  // namespace deskview::gtk
