// What a view shows, as far as the engine tells: the address of its committed top document (the
// page that is shown, not one still loading), and whether a frame of another origin than the
// site's has loaded in that document. The engine names the frame behind neither a download nor a
// permission request, so both are judged by these.
//
// The record belongs to the document, not to the view: a document that comes back from the page
// cache (Back, Forward) brings its frames back alive without loading them again, so it gets its
// own record back. Each record hangs on the history entries of its document: the one it was
// loaded into and those it adds without loading (pushState, fragments).
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "deskview/platform/object_data.hpp"
#include "deskview/url.hpp"

namespace deskview::gtk {

// What is known of one document's frames.
struct DocumentRecord {
  bool foreign_frames = false;  // a frame of another origin has loaded in it
};

struct PageDocuments {
  std::optional<Origin> site_origin;
  std::string top;
  bool foreign_frames = false;  // of the document shown: shown->foreign_frames
  std::shared_ptr<DocumentRecord> shown;
  bool top_response = false;  // the load in progress received its top document from the network

  void mark_foreign() {
    foreign_frames = true;
    if (shown) shown->foreign_frames = true;
  }
};

inline constexpr platform::ObjectDataKey<PageDocuments> kPageDocuments{"deskview-page-documents"};
inline constexpr platform::ObjectDataKey<std::shared_ptr<DocumentRecord>> kDocumentRecord{"deskview-document-record"};

namespace page_documents_detail {

inline PageDocuments* of(WebKitWebView* view) { return kPageDocuments.get(view); }

inline std::shared_ptr<DocumentRecord> record_of(WebKitBackForwardListItem* item) {
  const auto* record = kDocumentRecord.get(item);
  return record ? *record : nullptr;
}

inline void attach(WebKitBackForwardListItem* item, std::shared_ptr<DocumentRecord> record) {
  kDocumentRecord.emplace(item, std::move(record));
}

inline void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  PageDocuments* docs = of(view);
  if (event == WEBKIT_LOAD_STARTED) docs->top_response = false;
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  docs->top = uri ? uri : "";
  WebKitBackForwardListItem* item =
      webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view));
  std::shared_ptr<DocumentRecord> record;
  if (docs->top_response) {
    // A document loaded now starts without frames.
    record = std::make_shared<DocumentRecord>();
  } else if (item && (record = record_of(item))) {
    // Shown again from the page cache, with the frames it had.
  } else {
    // Shown without a load and without a record: assume the worst of its frames.
    record = std::make_shared<DocumentRecord>(DocumentRecord{true});
  }
  if (item) attach(item, record);
  docs->shown = std::move(record);
  docs->foreign_frames = docs->shown->foreign_frames;
}

// A history entry that the shown document adds without a load belongs to it.
inline void on_history_changed(WebKitBackForwardList*, WebKitBackForwardListItem* added, gpointer, gpointer view) {
  PageDocuments* docs = of(static_cast<WebKitWebView*>(view));
  if (added && docs && docs->shown && !record_of(added)) attach(added, docs->shown);
}

// Every frame's navigation is answered by a response decision before the frame shows anything.
inline gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  PageDocuments* docs = of(view);
  if (webkit_response_policy_decision_is_main_frame_main_resource(response)) {
    docs->top_response = true;
    return FALSE;
  }
  const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
  if (!url_belongs_to(uri ? uri : "", docs->site_origin)) docs->mark_foreign();
  return FALSE;
}

}  // namespace page_documents_detail

// Keeps the view's page documents up to date. Called once per view before other policy
// handlers are connected, so that it sees every response first.
inline void track_page_documents(WebKitWebView* view, const std::optional<Origin>& site_origin) {
  if (kPageDocuments.get(view)) return;
  kPageDocuments.emplace(view).site_origin = site_origin;  // owned by the view from here on
  g_signal_connect(view, "load-changed", G_CALLBACK(page_documents_detail::on_load_changed), nullptr);
  // The list lives as long as the view.
  g_signal_connect(webkit_web_view_get_back_forward_list(view), "changed",
                   G_CALLBACK(page_documents_detail::on_history_changed), view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(page_documents_detail::on_decide_policy), nullptr);
}

inline const PageDocuments& page_documents(WebKitWebView* view) {
  static const PageDocuments kNone;
  const PageDocuments* docs = kPageDocuments.get(view);
  return docs ? *docs : kNone;
}

}  // namespace deskview::gtk
