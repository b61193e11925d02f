// The address of a view's committed top document: the page that is shown, not one that is still
// loading. Downloads and permission requests are judged by it.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace deskview::gtk {

inline constexpr char kTopDocumentKey[] = "deskview-top-document";

// Keeps the view's committed top document up to date. Called once per view.
inline void track_top_document(WebKitWebView* view) {
  if (g_object_get_data(G_OBJECT(view), kTopDocumentKey)) return;
  g_object_set_data_full(G_OBJECT(view), kTopDocumentKey, new std::string(),
                         [](gpointer p) { delete static_cast<std::string*>(p); });
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_COMMITTED) return;
                     const char* uri = webkit_web_view_get_uri(v);
                     *static_cast<std::string*>(g_object_get_data(G_OBJECT(v), kTopDocumentKey)) = uri ? uri : "";
                   }),
                   nullptr);
}

inline std::string top_document(WebKitWebView* view) {
  const auto* uri = static_cast<const std::string*>(g_object_get_data(G_OBJECT(view), kTopDocumentKey));
  return uri ? *uri : std::string();
}

}  // namespace deskview::gtk
