#include "window_chrome.hpp"

#include <memory>

namespace deskview::gtk {
namespace {
constexpr char kChromeKey[] = "deskview-window-chrome";
}  // namespace

GtkWidget* build_window_chrome(WebKitWebView* view) {
  auto chrome = std::make_unique<WindowChrome>();
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* top = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* overlay = gtk_overlay_new();
  GtkWidget* bottom = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
  gtk_box_pack_start(GTK_BOX(column), top, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), overlay, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(column), bottom, FALSE, FALSE, 0);
  chrome->top = GTK_BOX(top);
  chrome->overlay = GTK_OVERLAY(overlay);
  chrome->bottom = GTK_BOX(bottom);
  // The widgets belong to the window; the record only points at them and goes with the view.
  g_object_set_data_full(G_OBJECT(view), kChromeKey, chrome.release(),
                         [](gpointer p) { delete static_cast<WindowChrome*>(p); });
  return column;
}

WindowChrome* window_chrome(WebKitWebView* view) {
  return static_cast<WindowChrome*>(g_object_get_data(G_OBJECT(view), kChromeKey));
}

}  // namespace deskview::gtk
