// The page for a site that cannot be reached, on the Windows view: shown when a top-level
// navigation fails for the network's sake, tried again by its button, its timer and the network's
// return.
#include <windows.h>

#include <optional>
#include <string>

#include "../unreachable_page.hpp"
#include "deskview/platform/win32.hpp"
#include "unreachable_css.hpp"
#include "unreachable_html.hpp"
#include "webview2_view.hpp"

namespace deskview::win32 {

using platform::widen;

namespace {

// The kind of failure behind a top-level navigation that did not complete, when it is one of the
// network's (or of the site's certificate); nothing for a cancelled or refused navigation and
// for failures of other kinds.
std::optional<browsing::Unreachable> network_failure(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  using browsing::Unreachable;
  switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID: return Unreachable::Tls;
    case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED: return Unreachable::Offline;
    case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED: return Unreachable::HostNotFound;
    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT: return Unreachable::Refused;
    case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT: return Unreachable::TimedOut;
    case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET: return Unreachable::Other;
    // Not CONNECTION_ABORTED: the engine ends every navigation that turns into a download with
    // it, sometimes before the download is announced, and the page stays as it was.
    default: return std::nullopt;
  }
}

}  // namespace

void WebView2View::on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
  BOOL ok = FALSE;
  UINT64 id = 0;
  COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
  args->get_IsSuccess(&ok);
  args->get_NavigationId(&id);
  std::string uri;
  if (auto it = top_navigations_.find(id); it != top_navigations_.end()) {
    uri = std::move(it->second);
    top_navigations_.erase(it);
  }
  if (ok) {
    // The unreachable-site page is shown, or the site answered, or the user went elsewhere.
    unreachable_.committed();
    return update_bar();
  }
  if (FAILED(args->get_WebErrorStatus(&status)) || !is_web_address(uri)) return;
  const auto why = network_failure(status);
  if (!why) return;
  show_unreachable(uri, *why);
}

// Shows the local page for a site that cannot be reached in place of the engine's own. Its
// document is the engine's blank one, whose origin is opaque: no grant is its, and its policy
// lets it load nothing from outside. A certificate error is shown like any other failure and
// never bypassed.
void WebView2View::show_unreachable(const std::string& failed_uri, browsing::Unreachable why) {
  unreachable_.page_loading(failed_uri);
  if (icon_uri_.empty() && app_.config().default_icon) icon_uri_ = png_data_uri(*app_.config().default_icon);
  const browsing::UnreachablePage page{app_.config().product_name, icon_uri_, failed_uri, why};
  const std::string html = browsing::unreachable_page_html(embedded::unreachable_html, embedded::unreachable_css, page);
  if (FAILED(webview_->NavigateToString(widen(html).c_str()))) unreachable_.page_not_loaded();
  update_bar();
}

// A try of the failed address: by the page's button, its timer, or the network's return.
void WebView2View::load_again(const std::string& failed_uri) {
  if (webview_) webview_->Navigate(widen(failed_uri).c_str());
}

void WebView2View::on_network_changed() { unreachable_.retry(browsing::UnreachableState::Cause::Network); }

// The address the window is judged by: the failed one while the unreachable-site page stands
// in for it.
std::string WebView2View::top_document() const { return unreachable_.stands_in() ? unreachable_.failed_uri() : url(); }

}  // namespace deskview::win32
