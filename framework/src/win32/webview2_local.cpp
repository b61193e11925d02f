// The local start page on the Windows view, served from the application's asset table for the
// local address; no request for it reaches the network.
#include <windows.h>
#include <shlwapi.h>

#include <string>

#include "deskview/platform/win32.hpp"
#include "deskview/url.hpp"
#include "webview2_view.hpp"

namespace deskview::win32 {

using platform::widen;

// Whether `uri` is an address of the local start page.
bool is_local_address(std::string_view uri) {
  auto url = parse_url(uri);
  return url && url->origin() == kLocalOrigin;
}

// The start page, served from the asset table for the local address.
void WebView2View::serve_local(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  LPWSTR raw_uri = nullptr;
  if (FAILED(args->get_Request(request.put())) || !request || FAILED(request->get_Uri(&raw_uri))) return;
  const std::string uri = take_co_string(raw_uri);
  auto parsed = parse_url(uri);
  if (!parsed || parsed->origin() != kLocalOrigin) return;
  auto asset = app_.config().assets.resolve(parsed->path, app_.config().csp);
  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (!asset) {
    env_->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", response.put());
  } else {
    ComPtr<IStream> stream = ComPtr<IStream>::adopt(
        ::SHCreateMemStream(asset->bytes.empty() ? nullptr : reinterpret_cast<const BYTE*>(asset->bytes.data()),
                            static_cast<UINT>(asset->bytes.size())));
    std::wstring headers = L"Content-Type: " + widen(asset->mime_type);
    if (asset->csp) headers += L"\r\nContent-Security-Policy: " + widen(*asset->csp);
    env_->CreateWebResourceResponse(stream.get(), 200, L"OK", headers.c_str(), response.put());
  }
  if (response) args->put_Response(response.get());
}
}  // namespace deskview::win32
