// The navigation rules of the Windows view: the host's own first navigation, the local start page
// kept from remote documents, the navigations under way and the documents that asked for them,
// and the origins of the frames' documents.
#include <windows.h>

#include <string>
#include <utility>

#include "../unreachable_page.hpp"
#include "deskview/platform/win32.hpp"
#include "deskview/url.hpp"
#include "webview2_view.hpp"

namespace deskview::win32 {

using platform::widen;

namespace {

// Whether a frame's document at `uri` is of another origin than the site's. about:blank and
// about:srcdoc documents take their parent's origin, which the frames around them tell.
bool foreign_document(const std::optional<Origin>& site, std::string_view uri) {
  if (uri.starts_with("about:")) return false;
  return !url_belongs_to(uri, site);
}

// An address in the one form the parser writes, for comparing two spellings of it.
std::string same_address_text(std::string_view uri) {
  auto url = parse_url(uri);
  return url ? url->href() : std::string(uri);
}

// The document that asked for a navigation, as its request names it: the Referer header, which a
// page can leave out but never make name another origin than its own. Empty when it is absent.
std::string referrer_of(ICoreWebView2NavigationStartingEventArgs* args) {
  ComPtr<ICoreWebView2HttpRequestHeaders> headers;
  BOOL present = FALSE;
  LPWSTR raw = nullptr;
  if (FAILED(args->get_RequestHeaders(headers.put())) || !headers || FAILED(headers->Contains(L"Referer", &present)) ||
      !present || FAILED(headers->GetHeader(L"Referer", &raw)))
    return {};
  return take_co_string(raw);
}

// Only the latest few navigations of the top document, or of the frames, can still be under way
// or have led to a download that has not been announced yet.
constexpr std::size_t kRecentNavigations = 16;

}  // namespace

void WebView2View::navigate() {
  host_navigation_ = same_address_text(url_);
  const HRESULT hr = webview_->Navigate(widen(url_).c_str());
  if (FAILED(hr)) return fail("failed to load " + url_ + ": " + hresult_text(hr));
  state_ = State::Ready;
}

// A navigation of the top document (`top`) or of a frame is about to start.
void WebView2View::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args, bool top) {
  LPWSTR raw_uri = nullptr;
  if (FAILED(args->get_Uri(&raw_uri))) return;
  const std::string uri = take_co_string(raw_uri);
  // The first top-level navigation to the address the host asked for is the host's.
  const bool by_host =
      top && !host_navigation_.empty() && std::exchange(host_navigation_, {}) == same_address_text(uri);
  // The unreachable-site page's Retry button is a link to an address no engine loads.
  if (top && uri == browsing::kRetryUri) {
    args->put_Cancel(TRUE);
    unreachable_.retry(browsing::UnreachableState::Cause::Button);
    return;
  }
  if (is_local_address(uri) && !by_host && !is_local_address(url())) {
    args->put_Cancel(TRUE);
    return;
  }
  UINT64 id = 0;
  if (top && SUCCEEDED(args->get_NavigationId(&id))) {
    if (top_navigations_.size() >= kRecentNavigations) top_navigations_.erase(top_navigations_.begin());
    top_navigations_[id] = uri;
  }
  if (top) {
    if (uncommitted_.size() >= kRecentNavigations) uncommitted_.erase(uncommitted_.begin());
    uncommitted_.push_back({uri, referrer_of(args)});
  }
}

void WebView2View::on_frame_navigation_starting(int key, ICoreWebView2NavigationStartingEventArgs* args) {
  LPWSTR raw = nullptr;
  if (!args || FAILED(args->get_Uri(&raw))) return;
  const std::string uri = take_co_string(raw);
  const bool foreign = foreign_document(app_.config().site_origin, uri);
  frame_loading_foreign_[key] = foreign;
  if (foreign) foreign_frames_[key] = true;
  if (frame_navigations_.size() >= kRecentNavigations) frame_navigations_.erase(frame_navigations_.begin());
  frame_navigations_.push_back({uri, referrer_of(args)});
}

// A frame's navigation ended: its document is the one it asked for once it has committed.
void WebView2View::on_frame_navigation_completed(int key, ICoreWebView2NavigationCompletedEventArgs* args) {
  BOOL ok = FALSE;
  auto it = frame_loading_foreign_.find(key);
  if (!args || FAILED(args->get_IsSuccess(&ok)) || !ok || it == frame_loading_foreign_.end()) return;
  foreign_frames_[key] = it->second;
}

// The top document changed: a new document ends the navigations that led to it.
void WebView2View::on_source_changed(ICoreWebView2SourceChangedEventArgs* args) {
  BOOL new_document = TRUE;
  if (args) args->get_IsNewDocument(&new_document);
  if (new_document) {
    uncommitted_.clear();
    frame_navigations_.clear();
  }
  update_bar();
}

}  // namespace deskview::win32
