// What the Windows view refuses to documents that are not the site's: downloads and permission
// requests.
#include <windows.h>

#include <optional>
#include <string>

#include "../downloads.hpp"
#include "../site_documents.hpp"
#include "deskview/url.hpp"
#include "webview2_view.hpp"

namespace deskview::win32 {

bool WebView2View::foreign_frames() const {
  for (const auto& [key, foreign] : foreign_frames_)
    if (foreign) return true;
  return false;
}

// A download may start only from the site's own documents. The engine's event names neither
// the frame nor the document behind it, only the download's address; what is known besides is
// the top document, the top-level navigations since it committed with the document that asked
// for each (a navigation that turns into a download commits nothing, and the engine may end it
// before it announces the download), and the origins of the frames in the page. A download at
// the address of such a navigation is the top document's response: while frames of other
// origins are in the page, any of them may have sent the top document there, so it is the
// site's only when the navigation's request names a document of the site's as its referrer
// (the user's click on the site's link does; a frame's `top.location` names the frame). A
// download at the web address of a frame's recent navigation is that frame's response: the
// site's address, asked for by a document of the site's while frames of other origins are in the
// page. Every other download (a link's download) is judged by its own address: the site's, or a
// data: address while no frame of another origin is in the page.
void WebView2View::on_download_starting(ICoreWebView2DownloadStartingEventArgs* args) {
  ComPtr<ICoreWebView2DownloadOperation> operation;
  LPWSTR raw = nullptr;
  if (FAILED(args->get_DownloadOperation(operation.put())) || !operation || FAILED(operation->get_Uri(&raw))) {
    args->put_Cancel(TRUE);
    return;
  }
  downloads::Start start;
  start.address = take_co_string(raw);
  start.top_document = top_document();
  start.foreign_frames = foreign_frames();
  start.by = downloads::Start::By::Link;
  for (const auto& navigation : uncommitted_) {
    if (navigation.uri != start.address) continue;
    start.by = downloads::Start::By::TopResponse;
    start.referrer = navigation.referrer;
  }
  if (start.by == downloads::Start::By::Link && is_web_address(start.address)) {
    for (const auto& navigation : frame_navigations_) {
      if (navigation.uri != start.address) continue;
      start.by = downloads::Start::By::FrameResponse;
      start.referrer = navigation.referrer;
    }
  }
  if (!downloads::may_download(start, app_.config().site_origin)) {
    args->put_Cancel(TRUE);
    args->put_Handled(TRUE);
  }
}

// A permission request: denied unless the top document and the asking document are the
// site's, and the frame that asks (when the engine names it) holds a document of the site's.
void WebView2View::on_permission_requested(ICoreWebView2PermissionRequestedEventArgs* args, std::optional<int> frame) {
  const auto& site = app_.config().site_origin;
  LPWSTR raw = nullptr;
  const std::string uri = SUCCEEDED(args->get_Uri(&raw)) ? take_co_string(raw) : std::string();
  // Unlike the toolkit on Linux, the engine names the asking document (and its frame, when a
  // frame asks): the site's rule is applied to that document rather than to every frame.
  bool foreign_asker = false;
  if (frame) {
    auto it = foreign_frames_.find(*frame);
    foreign_asker = it == foreign_frames_.end() || it->second;
  }
  if (url_belongs_to(uri, site) && site_documents::asked_by_site(top_document(), foreign_asker, site)) return;
  args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
  // Handled: a frame's refusal does not go on to the view's handler.
  ComPtr<ICoreWebView2PermissionRequestedEventArgs2> two;
  if (SUCCEEDED(args->QueryInterface(IID_ICoreWebView2PermissionRequestedEventArgs2, two.put_void())) && two)
    two->put_Handled(TRUE);
}
}  // namespace deskview::win32
