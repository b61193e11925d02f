// The page's script dialogs: alert(), prompt() and confirm(). The engine titles its dialog with
// the top document's address whichever frame asked, and names no frame to the window. A dialog
// is shown where the site's own documents alone can have asked for it (../site_documents.hpp),
// as print() is, and, in the site's page with frames of other origins in it, where the site's
// own document announced it just before (dialog_ahead_page.js, dialog_ahead_relay.js). A
// document that opens dialogs one after another is stopped for a while (../page_dialogs.hpp). A
// dialog that is not shown is answered at once as if dismissed: alert() returns and prompt()
// returns null. confirm() is the lock script's, which answers yes in the page; one that reaches
// the window from a document that is not the site's is answered yes too.
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "../page_dialogs.hpp"
#include "../site_documents.hpp"
#include "browser_essentials.hpp"
#include "dialog_ahead_page_js.hpp"
#include "dialog_ahead_relay_js.hpp"
#include "page_documents.hpp"
#include "toolkit_owners.hpp"
#include "deskview/platform/object_data.hpp"

namespace deskview::gtk {
namespace {

constexpr char kDialogWorld[] = "deskview-dialogs";
constexpr char kDialogHandler[] = "deskviewDialogAhead";
// An announcement is followed by its dialog at once (the same task of the same document sends
// both, in order); one that waits longer belongs to a call that never came.
constexpr gint64 kAnnouncementLife = 2 * G_USEC_PER_SEC;

// What a document of the site said it is about to show: the dialog's message (its start).
struct Announcement {
  std::string text;
  gint64 at = 0;  // g_get_monotonic_time()
};

struct ScriptDialogs {
  std::optional<Origin> site_origin;
  browsing::PageDialogGate gate;
  std::optional<Announcement> ahead;
};

// The announcement from dialog_ahead_relay.js: "<the document's origin>\n<message>". One from a
// document of the site's is kept for the next dialog; any other takes the kept one away.
void on_dialog_ahead(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto& d = *static_cast<ScriptDialogs*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  GCharPtr text(jsc_value_to_string(value));
  const std::string_view message = text ? text.get() : "";
  const auto newline = message.find('\n');
  if (newline == std::string_view::npos) return;
  auto origin = parse_origin(message.substr(0, newline));
  if (!origin || !d.site_origin || !(*origin == *d.site_origin)) {
    d.ahead.reset();
    return;
  }
  d.ahead = Announcement{std::string(message.substr(newline + 1)), g_get_monotonic_time()};
}

// Whether the dialog is the one the site's document announced just before.
bool announced(const std::optional<Announcement>& ahead, WebKitScriptDialog* dialog) {
  if (!ahead || g_get_monotonic_time() - ahead->at > kAnnouncementLife) return false;
  const char* message = webkit_script_dialog_get_message(dialog);
  return std::string_view(message ? message : "").starts_with(ahead->text);
}

const char* type_name(WebKitScriptDialogType type) {
  switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT: return "alert";
    case WEBKIT_SCRIPT_DIALOG_CONFIRM: return "confirm";
    case WEBKIT_SCRIPT_DIALOG_PROMPT: return "prompt";
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM: return "before-unload";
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
  // Each announcement is good for the one dialog that follows it.
  const std::optional<Announcement> ahead = std::exchange(d.ahead, std::nullopt);
  bool by_site = site_documents::asked_by_site(docs.top, docs.foreign_frames, d.site_origin);
  if (!by_site && url_belongs_to(docs.top, d.site_origin) && announced(ahead, dialog)) {
    g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "script dialog: announced by the site's document");
    by_site = true;
  }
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
  constexpr platform::ObjectDataKey<ScriptDialogs> kScriptDialogs{"deskview-script-dialogs"};
  ScriptDialogs* d = &kScriptDialogs.attach(view, std::move(owned));
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), d);
  // The announcements: the page world's alert() and prompt() tell a world of the window's own,
  // which stamps them with the document's real origin.
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
  const std::string page_source(embedded::dialog_ahead_page_js);
  const std::string relay_source(embedded::dialog_ahead_relay_js);
  const auto page_script =
      UserScriptPtr::adopt(webkit_user_script_new(page_source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(ucm, page_script.get());
  const auto relay_script = UserScriptPtr::adopt(
      webkit_user_script_new_for_world(relay_source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kDialogWorld, nullptr, nullptr));
  webkit_user_content_manager_add_script(ucm, relay_script.get());
  webkit_user_content_manager_register_script_message_handler_in_world(ucm, kDialogHandler, kDialogWorld);
  g_signal_connect(ucm, (std::string("script-message-received::") + kDialogHandler).c_str(),
                   G_CALLBACK(on_dialog_ahead), d);
  // The gate counts one document's dialogs.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer p) {
                     if (event == WEBKIT_LOAD_COMMITTED) static_cast<ScriptDialogs*>(p)->gate.new_document();
                   }),
                   d);
}

}  // namespace deskview::gtk
