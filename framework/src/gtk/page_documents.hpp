// What a view shows, as far as the engine tells: the address of its committed top document (the
// page that is shown, not one still loading), and whether a frame of another origin than the
// site's has loaded in it since. The engine names the frame behind neither a download nor a
// permission request, so both are judged by these.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "../downloads.hpp"

namespace deskview::gtk {

struct PageDocuments {
  std::optional<Origin> site_origin;
  std::string top;
  bool foreign_frames = false;
};

inline constexpr char kPageDocumentsKey[] = "deskview-page-documents";

// Keeps the view's page documents up to date. Called once per view before other policy
// handlers are connected, so that it sees every response first.
inline void track_page_documents(WebKitWebView* view, const std::optional<Origin>& site_origin) {
  if (g_object_get_data(G_OBJECT(view), kPageDocumentsKey)) return;
  g_object_set_data_full(G_OBJECT(view), kPageDocumentsKey, new PageDocuments{site_origin, {}, false},
                         [](gpointer p) { delete static_cast<PageDocuments*>(p); });
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_COMMITTED) return;
                     auto* docs = static_cast<PageDocuments*>(g_object_get_data(G_OBJECT(v), kPageDocumentsKey));
                     const char* uri = webkit_web_view_get_uri(v);
                     docs->top = uri ? uri : "";
                     docs->foreign_frames = false;  // a new top document starts without frames
                   }),
                   nullptr);
  // Every frame's navigation is answered by a response decision before the frame shows anything.
  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer) -> gboolean {
                     if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
                     auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
                     if (webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
                     auto* docs = static_cast<PageDocuments*>(g_object_get_data(G_OBJECT(v), kPageDocumentsKey));
                     const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
                     if (!downloads::url_of_origin(uri ? uri : "", docs->site_origin)) docs->foreign_frames = true;
                     return FALSE;
                   }),
                   nullptr);
}

inline const PageDocuments& page_documents(WebKitWebView* view) {
  static const PageDocuments kNone;
  const auto* docs = static_cast<const PageDocuments*>(g_object_get_data(G_OBJECT(view), kPageDocumentsKey));
  return docs ? *docs : kNone;
}

}  // namespace deskview::gtk
