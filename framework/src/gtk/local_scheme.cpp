#include "local_scheme.hpp"

#include "deskview/platform/glib.hpp"

namespace deskview::gtk {
namespace {

using platform::GBytesPtr;
using platform::GErrorPtr;
using platform::GObjectPtr;

void serve_local_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<App*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = app->config().assets.resolve(path ? path : "", app->config().csp);
  if (!asset) {
    GErrorPtr error(
        g_error_new_literal(g_quark_from_static_string("deskview-asset"), 1, asset.error().message.c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  const gsize size = asset->bytes.size();
  auto bytes = GBytesPtr::adopt(g_bytes_new(asset->bytes.data(), size));
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_content_type(response.get(), asset->mime_type.c_str());
  if (asset->csp) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", asset->csp->c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  }
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_local_scheme(App& app, WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kLocalScheme, serve_local_asset, &app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kLocalScheme);
  // Local: the engine refuses every load of it that a document of another scheme starts --
  // a remote page cannot send a frame, or the whole window, to the local page and the broad
  // grant it holds. The application's own loads are not started by a document and still go.
  webkit_security_manager_register_uri_scheme_as_local(security, kLocalScheme);
}

}  // namespace deskview::gtk
