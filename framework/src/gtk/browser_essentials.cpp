#include "browser_essentials.hpp"

#include <string>
#include <vector>

#include "../page_encoding.hpp"
#include "../user_languages.hpp"
#include "deskview/platform/object_data.hpp"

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

std::vector<std::string> user_language_tags() {
  std::vector<std::string> names;
  for (const char* const* n = g_get_language_names(); n && *n; ++n) names.emplace_back(*n);
  return browsing::language_tags(names);
}

constexpr platform::ObjectDataKey<std::string> kLegacyEncoding{"deskview-legacy-encoding"};

// A finished top document that declared no encoding and is no UTF-8 is read again, from the
// engine's cache, in the legacy encoding. The engine forgets that choice at the next navigation.
void check_page_encoding(WebKitWebView* view) {
  if (webkit_web_view_get_custom_charset(view)) return;  // read in a chosen encoding already
  WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
  WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
  SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
  const char* type = headers ? soup_message_headers_get_one(headers, "Content-Type") : nullptr;
  // Only a document whose type leaves the encoding open is worth fetching its bytes for; a lone
  // byte that is no UTF-8 stands in for them here.
  if (!type || !browsing::reread_encoding(type, "\xFF", "?")) return;
  webkit_web_resource_get_data(
      resource, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto view = platform::WeakRef<WebKitWebView>(static_cast<GWeakRef*>(data)).lock();
        gsize size = 0;
        GCharPtr bytes(reinterpret_cast<gchar*>(
            webkit_web_resource_get_data_finish(WEBKIT_WEB_RESOURCE(source), result, &size, nullptr)));
        if (!view || !bytes || webkit_web_view_get_main_resource(view.get()) != WEBKIT_WEB_RESOURCE(source)) return;
        WebKitURIResponse* r = webkit_web_resource_get_response(WEBKIT_WEB_RESOURCE(source));
        SoupMessageHeaders* h = r ? webkit_uri_response_get_http_headers(r) : nullptr;
        const char* content_type = h ? soup_message_headers_get_one(h, "Content-Type") : nullptr;
        const std::string* legacy = kLegacyEncoding.get(view.get());
        auto encoding = browsing::reread_encoding(content_type ? content_type : "", std::string_view(bytes.get(), size),
                                                  legacy ? *legacy : std::string());
        if (!encoding) return;
        g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "page encoding: %s is no UTF-8; reading it as %s",
              webkit_web_view_get_uri(view.get()), encoding->c_str());
        webkit_web_view_set_custom_charset(view.get(), encoding->c_str());
      },
      platform::WeakRef<WebKitWebView>::to(view).release());
}

void apply_legacy_encoding(WebKitWebView* view) {
  const std::string* legacy = &kLegacyEncoding.emplace(view, browsing::legacy_encoding(user_language_tags()));
  webkit_settings_set_default_charset(webkit_web_view_get_settings(view), "UTF-8");
  g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "pages that declare no encoding: UTF-8, else %s", legacy->c_str());
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_FINISHED) check_page_encoding(v);
                   }),
                   nullptr);
}

void add_bar_above_view(WindowChrome& chrome, GtkWidget* bar) {
  gtk_widget_show_all(bar);
  gtk_widget_hide(bar);
  gtk_widget_set_no_show_all(bar, TRUE);
  gtk_box_pack_start(chrome.top, bar, FALSE, FALSE, 0);
}

void add_browser_essentials(App& app, WebKitWebView* view) {
  apply_legacy_encoding(view);
  add_field_selection(view);
  add_printing(app, view);
  add_script_dialogs(app, view);
  add_unreachable_page(app, view);
  add_browser_keys(app, view);
}

void add_browser_bars(App& app, WebKitWebView* view) {
  // Bars stack in the order they are added: the off-site bar above the find bar.
  add_offsite_bar(app, view);
  add_find_bar(view);
}

}  // namespace deskview::gtk
