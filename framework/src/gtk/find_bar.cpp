// The find bar: a slim bar above the view with the query, "n of m", previous, next and close. It
// searches with the engine's find controller, case-insensitively and wrapping around.
#include <glib/gi18n-lib.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <string>

#include "../browser_keys.hpp"
#include "browser_essentials.hpp"
#include "deskview/platform/object_data.hpp"
#include "window_chrome.hpp"

namespace deskview::gtk {
namespace {

// More matches than this show as "n of 9999+"; counting stops there.
constexpr guint kMaxMatches = 9999;
constexpr guint32 kFindOptions = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

struct FindBar {
  WebKitWebView* view = nullptr;
  WebKitFindController* controller = nullptr;
  GtkWidget* bar = nullptr;
  GtkWidget* entry = nullptr;
  GtkWidget* count = nullptr;
  GtkWidget* previous = nullptr;
  GtkWidget* next = nullptr;
  browsing::FindPosition position;
  browsing::FindStep pending = browsing::FindStep::New;
};

constexpr platform::ObjectDataKey<FindBar> kFindBar{"deskview-find-bar"};

FindBar* find_bar_of(WebKitWebView* view) { return kFindBar.get(view); }

// ↑ and ↓ can only be used while there are matches to move between.
void allow_steps(FindBar& f, bool allowed) {
  gtk_widget_set_sensitive(f.previous, allowed);
  gtk_widget_set_sensitive(f.next, allowed);
}

void show_count(FindBar& f, const std::string& text) {
  gtk_label_set_text(GTK_LABEL(f.count), text.c_str());
  g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "find bar: %s", text.empty() ? "(empty)" : text.c_str());
}

std::string query_of(const FindBar& f) { return gtk_entry_get_text(GTK_ENTRY(f.entry)); }

void search(FindBar& f) {
  const std::string query = query_of(f);
  GtkStyleContext* style = gtk_widget_get_style_context(f.entry);
  gtk_style_context_remove_class(style, GTK_STYLE_CLASS_ERROR);
  if (query.empty()) {
    webkit_find_controller_search_finish(f.controller);
    f.position.clear();
    allow_steps(f, false);
    show_count(f, "");
    return;
  }
  f.pending = browsing::FindStep::New;
  f.position.clear();
  show_find_marks(f.view);
  webkit_find_controller_count_matches(f.controller, query.c_str(), kFindOptions, kMaxMatches + 1);
  webkit_find_controller_search(f.controller, query.c_str(), kFindOptions, kMaxMatches + 1);
}

void step(FindBar& f, bool backwards) {
  if (query_of(f).empty()) return;
  // A query the engine has not searched for yet (typed while the bar was closed) starts afresh.
  const char* searched = webkit_find_controller_get_search_text(f.controller);
  if (!searched || query_of(f) != searched) {
    search(f);
    return;
  }
  f.pending = backwards ? browsing::FindStep::Previous : browsing::FindStep::Next;
  show_find_marks(f.view);
  if (backwards)
    webkit_find_controller_search_previous(f.controller);
  else
    webkit_find_controller_search_next(f.controller);
}

// "n of m" in the user's language.
GCharPtr position_text(std::size_t index, std::size_t count) {
  // TRANSLATORS: the find bar's place among the matches: "2 of 7" (the current match, the number of matches).
  if (count > kMaxMatches) return GCharPtr(g_strdup_printf(_("%zu of %u+"), index, kMaxMatches));
  return GCharPtr(g_strdup_printf(g_dngettext(GETTEXT_PACKAGE, "%zu of %zu", "%zu of %zu", count), index, count));
}

void show_position(FindBar& f) {
  const std::size_t index = f.position.index(), count = f.position.count();
  if (!count) return;  // not counted yet
  show_count(f, position_text(index, count).get());
}

// The count keeps one width, that of the widest text it can show in the label's font, so that
// the buttons beside it stay where they are as the numbers grow.
void keep_count_width(GtkWidget* label, gpointer) {
  int widest = 0;
  for (const GCharPtr& text : {position_text(kMaxMatches, kMaxMatches), position_text(kMaxMatches, kMaxMatches + 1),
                               GCharPtr(g_strdup(_("No matches")))}) {
    GObjectPtr<PangoLayout> layout = GObjectPtr<PangoLayout>::adopt(gtk_widget_create_pango_layout(label, text.get()));
    int width = 0;
    pango_layout_get_pixel_size(layout.get(), &width, nullptr);
    widest = std::max(widest, width);
  }
  gtk_widget_set_size_request(label, widest, -1);
}

void on_found(WebKitFindController*, guint, gpointer data) {
  auto& f = *static_cast<FindBar*>(data);
  f.position.found(f.pending);
  f.pending = browsing::FindStep::New;
  allow_steps(f, true);
  show_position(f);
}

void on_counted(WebKitFindController*, guint matches, gpointer data) {
  auto& f = *static_cast<FindBar*>(data);
  // A count of nothing comes with "failed-to-find-text" as well, which says so.
  if (!matches) return;
  f.position.counted(matches);
  show_position(f);
}

void on_not_found(WebKitFindController*, gpointer data) {
  auto& f = *static_cast<FindBar*>(data);
  f.position.clear();
  f.pending = browsing::FindStep::New;
  allow_steps(f, false);
  gtk_style_context_add_class(gtk_widget_get_style_context(f.entry), GTK_STYLE_CLASS_ERROR);
  show_count(f, _("No matches"));
}

void close_bar(FindBar& f) {
  if (!gtk_widget_get_visible(f.bar)) return;
  webkit_find_controller_search_finish(f.controller);
  hide_find_marks(f.view);
  gtk_widget_hide(f.bar);
  gtk_widget_grab_focus(GTK_WIDGET(f.view));
  g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "find bar: closed");
}

gboolean on_entry_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto& f = *static_cast<FindBar*>(data);
  if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter || event->keyval == GDK_KEY_ISO_Enter) {
    step(f, event->state & GDK_SHIFT_MASK);
    return TRUE;
  }
  return FALSE;
}

// An icon-only button: `name` is what assistive technology reads for it.
GtkWidget* icon_button(const char* icon, const char* name, const char* tooltip) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_MENU);
  gtk_widget_set_tooltip_text(button, tooltip);
  atk_object_set_name(gtk_widget_get_accessible(button), name);
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  gtk_widget_set_focus_on_click(button, FALSE);
  return button;
}

}  // namespace

void add_find_bar(WebKitWebView* view) {
  WindowChrome* chrome = window_chrome(view);
  if (!chrome) return;
  auto owned = std::make_unique<FindBar>();
  FindBar& f = *owned;
  f.view = view;
  f.controller = webkit_web_view_get_find_controller(view);

  f.bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_widget_set_name(f.bar, "deskview-find-bar");
  atk_object_set_role(gtk_widget_get_accessible(f.bar), ATK_ROLE_TOOL_BAR);
  atk_object_set_name(gtk_widget_get_accessible(f.bar), _("Find in page"));
  g_object_set(f.bar, "margin", 3, nullptr);
  f.entry = gtk_search_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(f.entry), _("Find in page"));
  atk_object_set_name(gtk_widget_get_accessible(f.entry), _("Find in page"));
  gtk_entry_set_width_chars(GTK_ENTRY(f.entry), 28);
  f.count = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(f.count), 0);
  g_signal_connect(f.count, "style-updated", G_CALLBACK(keep_count_width), nullptr);
  keep_count_width(f.count, nullptr);
  gtk_style_context_add_class(gtk_widget_get_style_context(f.count), GTK_STYLE_CLASS_DIM_LABEL);
  GtkWidget* previous = f.previous = icon_button("go-up-symbolic", _("Previous match"), _("Previous match (Shift+F3)"));
  GtkWidget* next = f.next = icon_button("go-down-symbolic", _("Next match"), _("Next match (F3)"));
  allow_steps(f, false);
  GtkWidget* close = icon_button("window-close-symbolic", _("Close the find bar"), _("Close (Escape)"));
  gtk_box_pack_start(GTK_BOX(f.bar), f.entry, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(f.bar), f.count, FALSE, FALSE, 4);
  gtk_box_pack_start(GTK_BOX(f.bar), previous, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(f.bar), next, FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(f.bar), close, FALSE, FALSE, 0);
  add_bar_above_view(*chrome, f.bar);

  FindBar* data = owned.get();
  set_bar_closer(
      f.bar, [](gpointer d) { close_bar(*static_cast<FindBar*>(d)); }, data);
  g_signal_connect(f.entry, "search-changed",
                   G_CALLBACK(+[](GtkSearchEntry*, gpointer d) { search(*static_cast<FindBar*>(d)); }), data);
  g_signal_connect(f.entry, "key-press-event", G_CALLBACK(on_entry_key), data);
  // Escape in the bar closes it (the search entry's own stop signal).
  g_signal_connect(f.entry, "stop-search",
                   G_CALLBACK(+[](GtkSearchEntry*, gpointer d) { close_bar(*static_cast<FindBar*>(d)); }), data);
  g_signal_connect(f.entry, "next-match",
                   G_CALLBACK(+[](GtkSearchEntry*, gpointer d) { step(*static_cast<FindBar*>(d), false); }), data);
  g_signal_connect(f.entry, "previous-match",
                   G_CALLBACK(+[](GtkSearchEntry*, gpointer d) { step(*static_cast<FindBar*>(d), true); }), data);
  g_signal_connect(previous, "clicked",
                   G_CALLBACK(+[](GtkButton*, gpointer d) { step(*static_cast<FindBar*>(d), true); }), data);
  g_signal_connect(next, "clicked", G_CALLBACK(+[](GtkButton*, gpointer d) { step(*static_cast<FindBar*>(d), false); }),
                   data);
  g_signal_connect(close, "clicked", G_CALLBACK(+[](GtkButton*, gpointer d) { close_bar(*static_cast<FindBar*>(d)); }),
                   data);
  g_signal_connect(f.controller, "found-text", G_CALLBACK(on_found), data);
  g_signal_connect(f.controller, "failed-to-find-text", G_CALLBACK(on_not_found), data);
  g_signal_connect(f.controller, "counted-matches", G_CALLBACK(on_counted), data);
  // The marks allow selection in the page. A press in the page (which ends the engine's mark
  // anyway) takes them off before the page sees the press, so that nothing can be selected by
  // hand while the bar is open either; the next search or step shows them again.
  g_signal_connect(view, "button-press-event", G_CALLBACK(+[](GtkWidget* v, GdkEvent*, gpointer) -> gboolean {
                     hide_find_marks(WEBKIT_WEB_VIEW(v));
                     return FALSE;
                   }),
                   nullptr);
  // A new document has other matches: count them again.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer d) {
                     auto& bar = *static_cast<FindBar*>(d);
                     if (event == WEBKIT_LOAD_FINISHED && gtk_widget_get_visible(bar.bar)) search(bar);
                   }),
                   data);
  kFindBar.attach(view, std::move(owned));
}

void open_find_bar(WebKitWebView* view) {
  FindBar* f = find_bar_of(view);
  if (!f) return;
  const bool was_open = gtk_widget_get_visible(f->bar);
  if (!query_of(*f).empty()) show_find_marks(view);
  gtk_widget_show(f->bar);
  gtk_widget_grab_focus(f->entry);  // selects the query, ready to be typed over
  g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "find bar: open");
  if (!was_open && !query_of(*f).empty()) search(*f);
}

void find_again(WebKitWebView* view, bool backwards) {
  FindBar* f = find_bar_of(view);
  if (!f) return;
  if (!gtk_widget_get_visible(f->bar) || query_of(*f).empty()) {
    open_find_bar(view);
    return;
  }
  step(*f, backwards);
}

}  // namespace deskview::gtk
