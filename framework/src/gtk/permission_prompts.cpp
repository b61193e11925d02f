#include "permission_prompts.hpp"

#include <glib/gi18n-lib.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../permission_store.hpp"
#include "deskview/platform/glib.hpp"
#include "deskview/platform/object_data.hpp"
#include "deskview/url.hpp"
#include "page_documents.hpp"
#include "browser_essentials.hpp"
#include "toolkit_owners.hpp"
#include "view_setup.hpp"
#include "window_chrome.hpp"

namespace deskview::gtk {
namespace {

using platform::GCharPtr;
using platform::GErrorSlot;
using platform::GObjectPtr;

using site_permissions::Answer;
using site_permissions::Kind;

// The remembered answers and the file that keeps them. Owned by the web context.
struct RememberedAnswers {
  App* app;
  WebKitWebContext* context;
  std::string file;  // empty when there is no data folder: answers then last for this run only
  site_permissions::Store store;

  void save() {
    if (file.empty()) return;
    const std::string text = store.serialize();
    // Written whole or not at all, readable by the user alone.
    GErrorSlot error;
    if (!g_file_set_contents_full(file.c_str(), text.data(), static_cast<gssize>(text.size()),
                                  G_FILE_SET_CONTENTS_CONSISTENT, 0600, error.out())) {
      g_debug("cannot keep the permission answers in %s: %s", file.c_str(), error.message().c_str());
    }
  }

  // Hands the engine the remembered notification answers of the site.
  void initialize_notifications() {
    if (!app->config().site_origin) return;
    const std::string origin = app->config().site_origin->serialize();
    auto answer = store.get(origin, Kind::Notifications);
    if (!answer) return;
    const auto security_origin = SecurityOriginPtr::adopt(webkit_security_origin_new_for_uri(origin.c_str()));
    const auto list = platform::GListPtr(g_list_append(nullptr, security_origin.get()));
    webkit_web_context_initialize_notification_permissions(context, *answer == Answer::Allow ? list.get() : nullptr,
                                                           *answer == Answer::Block ? list.get() : nullptr);
  }
};

constexpr platform::ObjectDataKey<RememberedAnswers> kStore{"deskview-permission-store"};

RememberedAnswers* remembered(WebKitWebView* view) {
  return kStore.get(webkit_web_view_get_context(view));
}

// The site's origin when a request can only come from its documents: the top document is the
// site's and no frame of another origin is in the page (the engine does not say which frame
// asks). Empty otherwise.
std::string site_origin_asking(App& app, WebKitWebView* view) {
  const std::optional<Origin>& site = app.config().site_origin;
  const PageDocuments& docs = page_documents(view);
  if (docs.foreign_frames || !url_belongs_to(docs.top, site)) return {};
  return site->serialize();
}

struct Asked {
  std::vector<Kind> kinds;
  bool deny_outright = false;  // a kind that is never granted (screen capture)
};

Asked kinds_of(WebKitPermissionRequest* request) {
  Asked asked;
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
    asked.kinds.push_back(Kind::Notifications);
  } else if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) {
    asked.kinds.push_back(Kind::Geolocation);
  } else if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_display_device(media)) asked.deny_outright = true;
    if (webkit_user_media_permission_is_for_video_device(media)) asked.kinds.push_back(Kind::Camera);
    if (webkit_user_media_permission_is_for_audio_device(media)) asked.kinds.push_back(Kind::Microphone);
  }
  return asked;
}

bool has(const std::vector<Kind>& kinds, Kind k) { return std::find(kinds.begin(), kinds.end(), k) != kinds.end(); }

// One prompt in the window: the question, Allow and Block. Owned by its bar widget.
struct Prompt {
  RememberedAnswers* answers;
  GObjectPtr<WebKitPermissionRequest> request;
  std::string origin;
  std::vector<Kind> kinds;
  bool answered = false;

  ~Prompt() {
    // Closed without an answer (the window went away): the page is refused, and nothing is kept.
    if (!answered) webkit_permission_request_deny(request.get());
  }

  void answer(Answer a) {
    answered = true;
    for (Kind k : kinds) answers->store.set(origin, k, a);
    answers->save();
    if (has(kinds, Kind::Notifications)) answers->initialize_notifications();
    if (a == Answer::Allow)
      webkit_permission_request_allow(request.get());
    else
      webkit_permission_request_deny(request.get());
  }
};

// Takes a prompt away unanswered: the request is refused and nothing is remembered.
void withdraw(GtkWidget* bar, const char* why) {
  if (gtk_widget_in_destruction(bar)) return;
  g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "permission prompt: withdrawn (%s)", why);
  gtk_widget_destroy(bar);
}

void show_prompt(WebKitWebView* view, RememberedAnswers* answers, WebKitPermissionRequest* request,
                 const std::string& origin, std::vector<Kind> kinds) {
  WindowChrome* chrome = window_chrome(view);
  if (!chrome) {
    webkit_permission_request_deny(request);
    return;
  }
  const std::string text =
      site_permissions::prompt_text(site_permissions::prompt_host(origin), has(kinds, Kind::Camera), has(kinds, Kind::Microphone),
                               has(kinds, Kind::Notifications), has(kinds, Kind::Geolocation));

  GtkWidget* bar = gtk_info_bar_new_with_buttons(_("Block"), GTK_RESPONSE_REJECT, _("Allow"), GTK_RESPONSE_ACCEPT, nullptr);
  gtk_widget_set_name(bar, "deskview-permission-prompt");
  gtk_widget_set_no_show_all(bar, TRUE);
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), GTK_MESSAGE_QUESTION);
  // An alert with the question as its name: screen readers read it out when it appears.
  atk_object_set_role(gtk_widget_get_accessible(bar), ATK_ROLE_ALERT);
  atk_object_set_name(gtk_widget_get_accessible(bar), text.c_str());
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), label);
  gtk_widget_show(label);
  constexpr platform::ObjectDataKey<Prompt> kPrompt{"deskview-prompt"};
  Prompt* prompt = &kPrompt.emplace(bar, answers, GObjectPtr<WebKitPermissionRequest>::ref(request), origin, std::move(kinds));
  g_signal_connect(bar, "response", G_CALLBACK(+[](GtkInfoBar* b, int response, gpointer p) {
                     auto* pr = static_cast<Prompt*>(p);
                     if (response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_REJECT)
                       pr->answer(response == GTK_RESPONSE_ACCEPT ? Answer::Allow : Answer::Block);
                     gtk_widget_destroy(GTK_WIDGET(b));
                   }),
                   prompt);
  // Escape in the prompt dismisses it: the page is refused this time, and nothing is kept.
  g_signal_connect(bar, "close", G_CALLBACK(+[](GtkInfoBar*, gpointer v) { close_focused_bar(WEBKIT_WEB_VIEW(v)); }), view);
  gtk_box_pack_start(chrome->top, bar, FALSE, FALSE, 0);
  // The prompt belongs to the document that asked: when another top document takes its place (or
  // the page's process ends), it goes, unanswered, and nothing is remembered.
  g_signal_connect_object(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer b) {
                            if (event == WEBKIT_LOAD_COMMITTED) withdraw(GTK_WIDGET(b), "the page changed");
                          }),
                          bar, G_CONNECT_DEFAULT);
  g_signal_connect_object(view, "web-process-terminated",
                          G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer b) {
                            withdraw(GTK_WIDGET(b), "the page ended");
                          }),
                          bar, G_CONNECT_DEFAULT);
  g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "permission prompt: %s", text.c_str());
  gtk_widget_show(bar);
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  App& app = *static_cast<App*>(data);
  RememberedAnswers* answers = remembered(view);
  const std::string origin = site_origin_asking(app, view);

  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
    // The device list (with labels) goes with an earlier yes to the camera or the microphone; the
    // page asks for it on its own often, and it needs no prompt of its own.
    const bool granted = answers && !origin.empty() &&
                         (answers->store.get(origin, Kind::Camera) == Answer::Allow ||
                          answers->store.get(origin, Kind::Microphone) == Answer::Allow);
    if (granted)
      webkit_permission_request_allow(request);
    else
      webkit_permission_request_deny(request);
    return TRUE;
  }

  Asked asked = kinds_of(request);
  if (asked.kinds.empty() && !asked.deny_outright) return FALSE;  // other kinds keep the engine's answer
  if (origin.empty() || !answers || asked.deny_outright) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  bool all_allowed = true;
  for (Kind k : asked.kinds) {
    auto a = answers->store.get(origin, k);
    if (a == Answer::Block) {
      webkit_permission_request_deny(request);
      return TRUE;
    }
    if (a != Answer::Allow) all_allowed = false;
  }
  if (all_allowed) {
    webkit_permission_request_allow(request);
    return TRUE;
  }
  show_prompt(view, answers, request, origin, std::move(asked.kinds));
  return TRUE;
}

gboolean on_query_permission_state(WebKitWebView* view, WebKitPermissionStateQuery* query, gpointer data) {
  App& app = *static_cast<App*>(data);
  auto kind = site_permissions::kind_from_name(webkit_permission_state_query_get_name(query));
  if (!kind) return FALSE;
  WebKitSecurityOrigin* security_origin = webkit_permission_state_query_get_security_origin(query);
  GCharPtr asking(security_origin ? webkit_security_origin_to_string(security_origin) : nullptr);
  RememberedAnswers* answers = remembered(view);
  WebKitPermissionState state = WEBKIT_PERMISSION_STATE_DENIED;
  const std::optional<Origin>& site = app.config().site_origin;
  const bool of_site = asking && site && [&] {
    auto origin = parse_origin(asking.get());
    return origin && *origin == *site;
  }();
  if (answers && of_site) {
    auto a = answers->store.get(site->serialize(), *kind);
    state = !a ? WEBKIT_PERMISSION_STATE_PROMPT
               : *a == Answer::Allow ? WEBKIT_PERMISSION_STATE_GRANTED : WEBKIT_PERMISSION_STATE_DENIED;
  }
  webkit_permission_state_query_finish(query, state);
  return TRUE;
}

}  // namespace

void install_permissions(App& app, WebKitWebContext* context) {
  // Owned by the context from here on.
  RememberedAnswers* answers = &kStore.emplace(context, &app, context, std::string(), site_permissions::Store());
  if (auto root = data_folder_root(app)) {
    answers->file = *root + "/" + site_permissions::kStoreFile;
    gchar* text = nullptr;
    gsize size = 0;
    if (g_file_get_contents(answers->file.c_str(), &text, &size, nullptr)) {
      GCharPtr owned(text);
      answers->store = site_permissions::Store::parse(std::string_view(text, size));
    }
  }
  g_signal_connect(context, "initialize-notification-permissions",
                   G_CALLBACK(+[](WebKitWebContext*, gpointer a) {
                     static_cast<RememberedAnswers*>(a)->initialize_notifications();
                   }),
                   answers);
}

void watch_view_permissions(App& app, WebKitWebView* view) {
  track_page_documents(view, app.config().site_origin);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // Camera and microphone reach a page only through a permission request, which the prompt
  // answers.
  webkit_settings_set_enable_media_stream(settings, TRUE);
  if (app.config().mock_capture_devices) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), &app);
  g_signal_connect(view, "query-permission-state", G_CALLBACK(on_query_permission_state), &app);
}

}  // namespace deskview::gtk
