// The page's script dialogs: alert(), prompt() and confirm(). The engine titles its dialog with
// the top document's address whichever frame asked, and names no frame to the window, so a
// dialog is shown only where the site's own documents alone can have asked for it
// (../site_documents.hpp), as print() is; and a document that opens dialogs one after another is
// stopped for a while (../page_dialogs.hpp). A dialog that is not shown is answered at once as
// if dismissed: alert() returns and prompt() returns null. confirm() is the lock script's, which
// answers yes in the page; one that reaches the window from elsewhere is answered yes too.
#include <webkit2/webkit2.h>

#include <memory>

#include "../page_dialogs.hpp"
#include "../site_documents.hpp"
#include "browser_essentials.hpp"
#include "page_documents.hpp"

namespace deskview::gtk {
namespace {

constexpr char kScriptDialogsKey[] = "deskview-script-dialogs";

struct ScriptDialogs {
  std::optional<Origin> site_origin;
  browsing::PageDialogGate gate;
};

const char* type_name(WebKitScriptDialogType type) {
  switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      return "alert";
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      return "confirm";
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      return "prompt";
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      return "before-unload";
  }
  return "dialog";
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data) {
  auto& d = *static_cast<ScriptDialogs*>(data);
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  // Leaving the page is the user's own act (the engine asks only after a gesture in the page):
  // the engine's question stays.
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return FALSE;
  const PageDocuments& docs = page_documents(view);
  const bool by_site = site_documents::asked_by_site(docs.top, docs.foreign_frames, d.site_origin);
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM && !by_site) {
    webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
    g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "script dialog: confirm answered yes (another origin may have asked)");
    return TRUE;
  }
  if (!d.gate.may_open(by_site, browsing::PageDialogGate::Clock::now())) {
    g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "script dialog: %s refused (%s)", type_name(type),
          by_site ? "one after another" : "another origin may have asked");
    return TRUE;  // answered as dismissed: nothing was set
  }
  g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "script dialog: %s shown", type_name(type));
  return FALSE;  // the engine's dialog
}

}  // namespace

void add_script_dialogs(App& app, WebKitWebView* view) {
  track_page_documents(view, app.config().site_origin);
  auto owned = std::make_unique<ScriptDialogs>();
  owned->site_origin = app.config().site_origin;
  ScriptDialogs* d = owned.get();
  g_object_set_data_full(G_OBJECT(view), kScriptDialogsKey, owned.release(),
                         [](gpointer p) { delete static_cast<ScriptDialogs*>(p); });
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), d);
  // The gate counts one document's dialogs.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer p) {
                     if (event == WEBKIT_LOAD_COMMITTED) static_cast<ScriptDialogs*>(p)->gate.new_document();
                   }),
                   d);
}

}  // namespace deskview::gtk
