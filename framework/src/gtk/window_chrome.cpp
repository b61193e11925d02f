/*
 * Builds the client area as a vertical column of three parts (a box of bars above, an overlay
 * whose main child is the view, a box of bars below) and hangs the record of those parts on the
 * view as object data, so that later calls find it from the view alone. Bars may carry their own
 * close callback, stored as object data on the bar. The keyboard helpers list the bars that show,
 * in order from the top box to the bottom box, and find the focus through the view's toplevel
 * window.
 */
#include "window_chrome.hpp"

#include <memory>
#include <vector>

#include "deskview/platform/glib.hpp"
#include "deskview/platform/object_data.hpp"

namespace deskview::gtk {
namespace {
// The chrome record is keyed on the view; the two closer keys are set on each bar and read back by
// close_focused_bar.
constexpr platform::ObjectDataKey<WindowChrome> kChrome{"deskview-window-chrome"};
constexpr char kCloserKey[] = "deskview-bar-closer";
constexpr char kCloserDataKey[] = "deskview-bar-closer-data";

// The bars that show, above the view and then below it.
std::vector<GtkWidget*> shown_bars(const WindowChrome& chrome) {
  std::vector<GtkWidget*> bars;
  for (GtkBox* box : {chrome.top, chrome.bottom}) {
    // A hidden box hides all its bars, so none of them is counted even when the bar itself is
    // visible.
    if (!gtk_widget_is_visible(GTK_WIDGET(box))) continue;
    const auto children = platform::GListPtr(gtk_container_get_children(GTK_CONTAINER(box)));
    for (GList* c = children.get(); c; c = c->next)
      if (gtk_widget_is_visible(GTK_WIDGET(c->data))) bars.push_back(GTK_WIDGET(c->data));
  }
  return bars;
}

GtkWidget* focus_of(WebKitWebView* view) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  return GTK_IS_WINDOW(top) ? gtk_window_get_focus(GTK_WINDOW(top)) : nullptr;
}

// A null focus is never held, so with no focus the page counts as the current place.
bool holds(GtkWidget* bar, GtkWidget* focus) { return focus && (focus == bar || gtk_widget_is_ancestor(focus, bar)); }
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
  kChrome.attach(view, std::move(chrome));
  return column;
}

WindowChrome* window_chrome(WebKitWebView* view) { return kChrome.get(view); }

void set_bar_closer(GtkWidget* bar, void (*close)(gpointer data), gpointer data) {
  g_object_set_data(G_OBJECT(bar), kCloserKey, reinterpret_cast<gpointer>(close));
  g_object_set_data(G_OBJECT(bar), kCloserDataKey, data);
}

bool cycle_bar_focus(WebKitWebView* view, bool backwards) {
  WindowChrome* chrome = window_chrome(view);
  if (!chrome) return false;
  const std::vector<GtkWidget*> bars = shown_bars(*chrome);
  if (bars.empty()) return false;
  GtkWidget* focus = focus_of(view);
  // Places: each bar, then the page; the focus is in one of them (the page when in none).
  const std::size_t places = bars.size() + 1;
  // Starts at index bars.size(), which stands for the page, and keeps that when no bar holds the
  // focus.
  std::size_t at = bars.size();
  for (std::size_t i = 0; i < bars.size(); ++i)
    if (holds(bars[i], focus)) at = i;
  for (std::size_t step = 1; step < places; ++step) {
    // With two bars and the focus on the page (at 2, places 3), forward step 1 gives 0, the first
    // bar; backwards it gives (2+3-1)%3 = 1, the last bar. Steps stop before coming back round to
    // `at`.
    const std::size_t next = backwards ? (at + places - step) % places : (at + step) % places;
    if (next == bars.size()) {
      gtk_widget_grab_focus(GTK_WIDGET(view));
      return true;
    }
    // A bar with nothing that can take the focus refuses it, and the loop moves on to the next
    // place.
    if (gtk_widget_child_focus(bars[next], GTK_DIR_TAB_FORWARD)) return true;
  }
  // Reached only when the focus started on the page and no bar took it, so the page keeps the
  // focus.
  gtk_widget_grab_focus(GTK_WIDGET(view));
  return true;
}

bool close_focused_bar(WebKitWebView* view) {
  WindowChrome* chrome = window_chrome(view);
  if (!chrome) return false;
  GtkWidget* focus = focus_of(view);
  for (GtkWidget* bar : shown_bars(*chrome)) {
    if (!holds(bar, focus)) continue;
    // The page takes the focus before the close runs, so that it is not left in a widget that gets
    // hidden.
    gtk_widget_grab_focus(GTK_WIDGET(view));
    // A registered closer wins, then an info bar's own close response, and otherwise the bar is
    // only hidden.
    if (auto close = reinterpret_cast<void (*)(gpointer)>(g_object_get_data(G_OBJECT(bar), kCloserKey)))
      close(g_object_get_data(G_OBJECT(bar), kCloserDataKey));
    else if (GTK_IS_INFO_BAR(bar))
      gtk_info_bar_response(GTK_INFO_BAR(bar), GTK_RESPONSE_CLOSE);
    else
      gtk_widget_hide(bar);
    return true;
  }
  return false;
}

}  // namespace deskview::gtk
