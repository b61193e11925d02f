#include "permission_prompts.hpp"

#include <glib/gi18n-lib.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../permission_store.hpp"
#include "../site_documents.hpp"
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

  // Hands the engine the site's remembered yes to notifications. A remembered "Block" stays
  // with the window, not the engine: the engine would answer the page itself from then on, and
  // the window could never offer the user to change it (the bar for a blocked answer, below).
  void initialize_notifications() {
    if (!app->config().site_origin) return;
    const std::string origin = app->config().site_origin->serialize();
    if (store.get(origin, Kind::Notifications) != Answer::Allow) return;
    const auto security_origin = SecurityOriginPtr::adopt(webkit_security_origin_new_for_uri(origin.c_str()));
    const auto list = platform::GListPtr(g_list_append(nullptr, security_origin.get()));
    webkit_web_context_initialize_notification_permissions(context, list.get(), nullptr);
  }
};

constexpr platform::ObjectDataKey<RememberedAnswers> kStore{"deskview-permission-store"};

RememberedAnswers* remembered(WebKitWebView* view) { return kStore.get(webkit_web_view_get_context(view)); }

// The site's origin when a request can only come from its documents: the top document is the
// site's and no frame of another origin is in the page (the engine does not say which frame
// asks). Empty otherwise.
std::string site_origin_asking(App& app, WebKitWebView* view) {
  const std::optional<Origin>& site = app.config().site_origin;
  const PageDocuments& docs = page_documents(view);
  if (!site_documents::asked_by_site(docs.top, docs.foreign_frames, site)) return {};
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

// The user's latest input into the page (a key or a button pressed in the view). A request that
// follows it closely is taken as the page's answer to it: only then may the site's request for
// something blocked bring up the bar that offers to allow it, once for each input, so that a
// page cannot put the bar up on its own or again and again.
struct LastInput;
constexpr platform::ObjectDataKey<LastInput> kLastInputKey{"deskview-last-input"};
constexpr gint64 kGestureTime = 5 * G_USEC_PER_SEC;  // as long as the engine's own user activation

struct LastInput {
  gint64 at = 0;  // g_get_monotonic_time(); 0: none yet
};

// Whether the user's input came just now; it is used up by the answer.
bool take_recent_input(WebKitWebView* view) {
  LastInput* input = kLastInputKey.get(view);
  if (!input || !input->at || g_get_monotonic_time() - input->at >= kGestureTime) return false;
  input->at = 0;
  return true;
}

void watch_input(WebKitWebView* view) {
  LastInput* input = &kLastInputKey.attach(view, std::make_unique<LastInput>());
  // Connected before the engine's own handlers run: each sees the event first and hands it on.
  auto note = +[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
    static_cast<LastInput*>(p)->at = g_get_monotonic_time();
    return FALSE;
  };
  g_signal_connect(view, "key-press-event", G_CALLBACK(note), input);
  g_signal_connect(view, "button-press-event", G_CALLBACK(note), input);
}

// One prompt in the window: the question, Allow and Block; or, for what the user blocked, the
// bar that says so, Allow and a close button. Owned by its bar widget.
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
    // The request is granted when everything it asks for is now allowed: the bar for a blocked
    // answer names only what was blocked, and allows nothing else the request asks for.
    bool granted = a == Answer::Allow;
    for (Kind k : kinds_of(request.get()).kinds) granted = granted && answers->store.get(origin, k) == Answer::Allow;
    if (granted)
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

// Takes a bar away once its answer is given. The answer may come from inside the toolkit's own
// handling of the bar (Escape runs the bar's "close" signal, whose handler goes on using the
// bar): the bar goes out of sight at once and is destroyed when control is back in the loop.
void dismiss(GtkWidget* bar) {
  if (!gtk_widget_get_visible(bar) || gtk_widget_in_destruction(bar)) return;
  gtk_widget_hide(bar);
  using Bar = GObjectPtr<GtkWidget>;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer b) -> gboolean {
        gtk_widget_destroy(static_cast<Bar*>(b)->get());
        return G_SOURCE_REMOVE;
      },
      std::make_unique<Bar>(Bar::ref(bar)).release(), platform::delete_as<Bar>);
}

enum class PromptFor { Question, Blocked };

void show_prompt(WebKitWebView* view, RememberedAnswers* answers, WebKitPermissionRequest* request,
                 const std::string& origin, std::vector<Kind> kinds, PromptFor what = PromptFor::Question) {
  WindowChrome* chrome = window_chrome(view);
  if (!chrome) {
    webkit_permission_request_deny(request);
    return;
  }
  const auto text_of = what == PromptFor::Question ? site_permissions::prompt_text : site_permissions::blocked_text;
  const std::string text =
      text_of(site_permissions::prompt_host(origin), has(kinds, Kind::Camera), has(kinds, Kind::Microphone),
              has(kinds, Kind::Notifications), has(kinds, Kind::Geolocation));

  GtkWidget* bar =
      what == PromptFor::Question
          ? gtk_info_bar_new_with_buttons(_("Block"), GTK_RESPONSE_REJECT, _("Allow"), GTK_RESPONSE_ACCEPT, nullptr)
          : gtk_info_bar_new_with_buttons(_("Allow"), GTK_RESPONSE_ACCEPT, nullptr);
  gtk_widget_set_name(bar, what == PromptFor::Question ? "deskview-permission-prompt" : "deskview-permission-blocked");
  gtk_widget_set_no_show_all(bar, TRUE);
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar),
                                what == PromptFor::Question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO);
  // What the user blocked stays blocked unless they say otherwise: the close button (and Escape)
  // leave it so. The button is ours rather than the bar's own, which has no name for screen
  // readers.
  if (what == PromptFor::Blocked) {
    GtkWidget* close = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_MENU);
    gtk_button_set_relief(GTK_BUTTON(close), GTK_RELIEF_NONE);
    gtk_widget_set_tooltip_text(close, _("Close (Escape)"));
    atk_object_set_name(gtk_widget_get_accessible(close), _("Close (Escape)"));
    gtk_info_bar_add_action_widget(GTK_INFO_BAR(bar), close, GTK_RESPONSE_CLOSE);
  }
  // An alert with the question as its name: screen readers read it out when it appears.
  atk_object_set_role(gtk_widget_get_accessible(bar), ATK_ROLE_ALERT);
  atk_object_set_name(gtk_widget_get_accessible(bar), text.c_str());
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), label);
  gtk_widget_show(label);
  constexpr platform::ObjectDataKey<Prompt> kPrompt{"deskview-prompt"};
  Prompt* prompt =
      &kPrompt.emplace(bar, answers, GObjectPtr<WebKitPermissionRequest>::ref(request), origin, std::move(kinds));
  g_signal_connect(bar, "response", G_CALLBACK(+[](GtkInfoBar* b, int response, gpointer p) {
                     auto* pr = static_cast<Prompt*>(p);
                     if (pr->answered || !gtk_widget_get_visible(GTK_WIDGET(b))) return;
                     if (response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_REJECT) {
                       g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "permission prompt: %s",
                             response == GTK_RESPONSE_ACCEPT ? "allowed" : "blocked");
                       pr->answer(response == GTK_RESPONSE_ACCEPT ? Answer::Allow : Answer::Block);
                     } else {
                       g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "permission prompt: dismissed");
                     }
                     dismiss(GTK_WIDGET(b));
                   }),
                   prompt);
  // Escape in the prompt dismisses it: the page is refused this time, and nothing is kept (a
  // blocked kind stays blocked). The bar's own answer to Escape is not wanted after that.
  g_signal_connect(bar, "close", G_CALLBACK(+[](GtkInfoBar* b, gpointer v) {
                     g_signal_stop_emission_by_name(b, "close");
                     close_focused_bar(WEBKIT_WEB_VIEW(v));
                   }),
                   view);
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
  if (asked.kinds.empty() && !asked.deny_outright) {
    // A kind the window does not know (pointer lock, and whatever the engine adds): the site's
    // own documents keep the engine's answer; every other document is refused.
    if (!origin.empty()) return FALSE;
    g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "permission request: %s refused (another origin may have asked)",
          G_OBJECT_TYPE_NAME(request));
    webkit_permission_request_deny(request);
    return TRUE;
  }
  if (origin.empty() || !answers || asked.deny_outright) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  bool all_allowed = true;
  std::vector<Kind> blocked;
  for (Kind k : asked.kinds) {
    auto a = answers->store.get(origin, k);
    if (a == Answer::Block) blocked.push_back(k);
    if (a != Answer::Allow) all_allowed = false;
  }
  if (!blocked.empty()) {
    // Blocked before. When the site asks again right after the user's own input into the page,
    // the window says so and offers to allow what was blocked; otherwise the page is refused at
    // once.
    if (take_recent_input(view)) {
      show_prompt(view, answers, request, origin, std::move(blocked), PromptFor::Blocked);
    } else {
      g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "permission request: refused (blocked before)");
      webkit_permission_request_deny(request);
    }
    return TRUE;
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
    state = !a                    ? WEBKIT_PERMISSION_STATE_PROMPT
            : *a == Answer::Allow ? WEBKIT_PERMISSION_STATE_GRANTED
                                  : WEBKIT_PERMISSION_STATE_DENIED;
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
  g_signal_connect(context, "initialize-notification-permissions", G_CALLBACK(+[](WebKitWebContext*, gpointer a) {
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
  watch_input(view);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), &app);
  g_signal_connect(view, "query-permission-state", G_CALLBACK(on_query_permission_state), &app);
}

}  // namespace deskview::gtk
