#include "view_setup.hpp"

namespace deskview::gtk {

Result<GObjectPtr<WebKitWebContext>> create_web_context(App& app) {
  (void)app;
  return GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new());
}

void configure_web_view(App& app, WebKitWebView* view) {
  (void)app;
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_javascript(settings, TRUE);
  g_signal_connect(view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
}

}  // namespace deskview::gtk
