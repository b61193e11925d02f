#include "browser_essentials.hpp"

#include <string>
#include <vector>

#include "../user_languages.hpp"

namespace deskview::gtk {

void apply_user_languages(WebKitWebContext* context) {
  // LANGUAGE, LC_ALL, LC_MESSAGES and LANG, in GLib's order; no installed locale is needed.
  std::vector<std::string> names;
  for (const char* const* n = g_get_language_names(); n && *n; ++n) names.emplace_back(*n);
  std::vector<std::string> tags = browsing::language_tags(names);
  // "C" alone names no language; the engine would pass "C" on to pages.
  if (tags.empty()) tags.push_back("en-US");
  std::vector<const char*> list;
  for (const auto& t : tags) list.push_back(t.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(context, list.data());
}

void add_bar_above_view(WindowChrome& chrome, GtkWidget* bar) {
  gtk_widget_show_all(bar);
  gtk_widget_hide(bar);
  gtk_widget_set_no_show_all(bar, TRUE);
  gtk_box_pack_start(chrome.top, bar, FALSE, FALSE, 0);
}

void add_browser_essentials(App& app, WebKitWebView* view) {
  // Bars stack in the order they are added: the off-site bar above the find bar.
  add_offsite_bar(app, view);
  add_find_bar(view);
  add_printing(app, view);
  add_unreachable_page(app, view);
  add_browser_keys(app, view);
}

}  // namespace deskview::gtk
