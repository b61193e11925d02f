// The page for a site that cannot be reached. When the top document fails to load, a local page in
// the product's look takes its place: the product's name and icon, the reason, and Retry. It
// tries again by itself at growing intervals, and at once when the network comes back. A retry
// reloads the address that failed; where a form was sent (POST), it asks for the address with a
// plain GET instead, and so does F5 there: what reload does with a sent form is the engine's
// business, and a form is never sent again without the user. The page is loaded as
// "about:blank" content, an opaque origin that no grant names, and its policy lets it load
// nothing from outside.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "../unreachable_page.hpp"
#include "browser_essentials.hpp"
#include "deskview/url.hpp"
#include "deskview/platform/glib.hpp"
#include "deskview/platform/object_data.hpp"
#include "unreachable_css.hpp"
#include "unreachable_html.hpp"
#include "view_setup.hpp"

namespace deskview::gtk {
namespace {

using browsing::Unreachable;

// The document's own address; the failed address goes into the history entry instead.
constexpr char kPageBase[] = "about:blank";

using Cause = browsing::UnreachableState::Cause;

struct UnreachableView;
void retry(UnreachableView& s, const std::string& failed_uri, Cause cause);
void start_timer(UnreachableView& s, browsing::RetryBackoff::Duration wait);

struct UnreachableView {
  WebKitWebView* view = nullptr;
  std::string product_name;
  std::string icon_uri;
  bool failed_post = false;  // the failed load sent a form
  std::string posting_uri;   // where the latest form went, until a document commits
  browsing::UnreachableState course{{
      [this](browsing::RetryBackoff::Duration wait) { start_timer(*this, wait); },
      [this] { timer.reset(); },
      [this](const std::string& failed_uri, Cause cause) { retry(*this, failed_uri, cause); },
  }};
  platform::SourceId timer;
  GObjectPtr<GNetworkMonitor> monitor;
  gulong network_handler = 0;

  ~UnreachableView() {
    if (network_handler) g_signal_handler_disconnect(monitor.get(), network_handler);
  }
};

// The product's icon as a data: URI, from the window icon the application gave.
std::string icon_data_uri(const App& app) {
  auto pixbuf = default_icon_pixbuf(app);
  gchar* png = nullptr;
  gsize size = 0;
  if (!pixbuf || !gdk_pixbuf_save_to_buffer(pixbuf.get(), &png, &size, "png", nullptr, nullptr)) return {};
  GCharPtr owned_png(png);
  GCharPtr base64(g_base64_encode(reinterpret_cast<const guchar*>(png), size));
  return std::string("data:image/png;base64,") + base64.get();
}

bool network_available(const UnreachableView& s) {
  return !s.monitor || g_network_monitor_get_network_available(s.monitor.get());
}

Unreachable classify(const UnreachableView& s, const GError* error) {
  if (!network_available(s)) return Unreachable::Offline;
  if (!error) return Unreachable::Other;
  if (error->domain == G_RESOLVER_ERROR) return Unreachable::HostNotFound;
  if (error->domain == G_TLS_ERROR) return Unreachable::Tls;
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED: return Unreachable::Refused;
      case G_IO_ERROR_TIMED_OUT: return Unreachable::TimedOut;
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_HOST_UNREACHABLE: return Unreachable::Offline;
      default: break;
    }
  }
  return Unreachable::Other;
}

void retry(UnreachableView& s, const std::string& failed_uri, Cause cause) {
  g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "unreachable: retrying %s (%s)", failed_uri.c_str(),
        std::string(browsing::cause_name(cause)).c_str());
  if (s.failed_post) {
    webkit_web_view_load_uri(s.view, failed_uri.c_str());
    return;
  }
  // The history entry of the page is the failed address: a reload asks for that address again.
  webkit_web_view_reload(s.view);
}

void start_timer(UnreachableView& s, browsing::RetryBackoff::Duration wait) {
  s.timer = platform::SourceId(g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()),
      [](gpointer d) -> gboolean {
        auto& state = *static_cast<UnreachableView*>(d);
        (void)state.timer.release();  // removed by GLib on return
        state.course.retry(Cause::Timer, webkit_web_view_is_loading(state.view));
        return G_SOURCE_REMOVE;
      },
      &s, nullptr));
}

void show_page(UnreachableView& s, const char* failed_uri, Unreachable why) {
  const std::string failed = failed_uri ? failed_uri : "";
  s.failed_post = !s.posting_uri.empty() && s.posting_uri == failed;
  browsing::UnreachablePage page{s.product_name, s.icon_uri, failed, why};
  const std::string html = browsing::unreachable_page_html(embedded::unreachable_html, embedded::unreachable_css, page);
  g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "unreachable: %s: %s", failed.c_str(),
        std::string(browsing::unreachable_reason(why)).c_str());
  s.course.page_loading(failed);
  webkit_web_view_load_alternate_html(s.view, html.c_str(), failed.c_str(), kPageBase);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* failed_uri, GError* error, gpointer data) {
  auto& s = *static_cast<UnreachableView*>(data);
  // Only web addresses get the page; a failing local page or download keeps the engine's handling.
  if (!error || !failed_uri || !is_web_address(failed_uri)) return FALSE;
  g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "load failed: %s: %s %d %s", failed_uri, g_quark_to_string(error->domain),
        error->code, error->message);
  // A stopped or replaced load, a download, a type the engine does not show: no failure of the site.
  if (error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR ||
      error->domain == WEBKIT_DOWNLOAD_ERROR ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
    return FALSE;
  }
  show_page(s, failed_uri, classify(s, error));
  return TRUE;
}

gboolean on_tls_failed(WebKitWebView*, const char* failed_uri, GTlsCertificate*, GTlsCertificateFlags, gpointer data) {
  // Shown, never bypassed: no exception is added for the certificate.
  show_page(*static_cast<UnreachableView*>(data), failed_uri, Unreachable::Tls);
  return TRUE;
}

// With debug messages on, records where the page's document stands: an opaque origin, which no
// grant of the page bridge names.
void log_page_origin(UnreachableView& s) {
  if (g_log_writer_default_would_drop(G_LOG_LEVEL_DEBUG, kLogDomain)) return;
  constexpr char kScript[] = "location.href + ' ' + self.origin";
  webkit_web_view_evaluate_javascript(
      s.view, kScript, -1, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer) {
        GObjectPtr<JSCValue> value = GObjectPtr<JSCValue>::adopt(
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr));
        if (!value) return;
        GCharPtr text(jsc_value_to_string(value.get()));
        g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "unreachable: page document %s", text ? text.get() : "");
      },
      nullptr);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& s = *static_cast<UnreachableView*>(data);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const bool page = s.course.loading();
  s.course.committed();
  if (page) {
    log_page_origin(s);
    return;
  }
  // Another document: the site answered, or the user went elsewhere.
  s.posting_uri.clear();
}

// The page's Retry button is a link to an address no engine loads; it is taken here. So is a
// reload of the page that stands for a sent form (F5): it becomes a retry.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto& s = *static_cast<UnreachableView*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  if (!uri) return FALSE;
  if (std::string_view(uri) == browsing::kRetryUri) {
    webkit_policy_decision_ignore(decision);
    s.course.retry(Cause::Button);
    return TRUE;
  }
  const char* method = webkit_uri_request_get_http_method(request);
  if (method && g_ascii_strcasecmp(method, "POST") == 0) s.posting_uri = uri;
  const WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
  if (s.course.showing() && s.failed_post && s.course.failed_uri() == uri &&
      (kind == WEBKIT_NAVIGATION_TYPE_RELOAD || kind == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED)) {
    webkit_policy_decision_ignore(decision);
    s.course.retry(Cause::Reload);
    return TRUE;
  }
  return FALSE;
}

void on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
  auto& s = *static_cast<UnreachableView*>(data);
  if (available) s.course.retry(Cause::Network, webkit_web_view_is_loading(s.view));
}

constexpr platform::ObjectDataKey<UnreachableView> kState{"deskview-unreachable"};

}  // namespace

void add_unreachable_page(App& app, WebKitWebView* view) {
  auto owned = std::make_unique<UnreachableView>();
  UnreachableView& s = *owned;
  s.view = view;
  s.product_name = app.config().product_name;
  s.icon_uri = icon_data_uri(app);
  s.monitor = GObjectPtr<GNetworkMonitor>::ref(g_network_monitor_get_default());
  UnreachableView* data = &kState.attach(view, std::move(owned));
  if (s.monitor)
    s.network_handler = g_signal_connect(s.monitor.get(), "network-changed", G_CALLBACK(on_network_changed), data);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), data);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_failed), data);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), data);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), data);
}

}  // namespace deskview::gtk
