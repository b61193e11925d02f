// The off-site bar: while the window's top document is away from the site (a login or payment
// provider the site sent the window to), a slim bar above the view names the host, says whether
// the connection is secure, and offers the way back to the site. It refuses no navigation.
#include <glib/gi18n-lib.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "../offsite.hpp"
#include "browser_essentials.hpp"
#include "deskview/platform/object_data.hpp"
#include "toolkit_owners.hpp"
#include "window_chrome.hpp"

namespace deskview::gtk {
namespace {

struct OffsiteBar {
  Origin site_origin;
  std::string product_name;
  WebKitWebView* view = nullptr;
  GtkWidget* bar = nullptr;
  GtkWidget* icon = nullptr;
  GtkWidget* host = nullptr;
  GtkWidget* security = nullptr;
};

// The application's own pages, on a scheme the engine keeps local: no remote document can open
// one, so they never count as off the site.
bool application_page(WebKitWebView* view, const char* uri) {
  GCharPtr scheme(uri ? g_uri_parse_scheme(uri) : nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(webkit_web_view_get_context(view));
  return scheme && webkit_security_manager_uri_scheme_is_local(security, scheme.get());
}

void update(OffsiteBar& b) {
  const char* uri = webkit_web_view_get_uri(b.view);
  const auto place =
      application_page(b.view, uri) ? std::nullopt : browsing::offsite_place(b.site_origin, uri ? uri : "");
  if (!place) {
    if (gtk_widget_get_visible(b.bar)) g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "off-site bar: hidden");
    gtk_widget_hide(b.bar);
    return;
  }
  gtk_label_set_text(GTK_LABEL(b.host), place->host.c_str());
  const char* security = place->secure ? _("Secure connection") : _("Not secure");
  gtk_label_set_text(GTK_LABEL(b.security), security);
  gtk_image_set_from_icon_name(
      GTK_IMAGE(b.icon), place->secure ? "channel-secure-symbolic" : "channel-insecure-symbolic", GTK_ICON_SIZE_MENU);
  // The icon says what the label beside it says; screen readers read its name.
  atk_object_set_name(gtk_widget_get_accessible(b.icon), security);
  g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "off-site bar: %s (%s)", place->host.c_str(),
        place->secure ? "secure" : "not secure");
  gtk_widget_show(b.bar);
}

// Back to the latest page of the site in the window's history, or to the site's start.
void back_to_site(OffsiteBar& b) {
  WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(b.view);
  for (int n = -1;; --n) {
    WebKitBackForwardListItem* item = webkit_back_forward_list_get_nth_item(list, n);
    if (!item) break;
    const char* uri = webkit_back_forward_list_item_get_uri(item);
    if (url_belongs_to(uri ? uri : "", b.site_origin)) {
      webkit_web_view_go_to_back_forward_list_item(b.view, item);
      return;
    }
  }
  webkit_web_view_load_uri(b.view, (b.site_origin.serialize() + "/").c_str());
}

}  // namespace

void add_offsite_bar(App& app, WebKitWebView* view) {
  WindowChrome* chrome = window_chrome(view);
  if (!chrome || !app.config().site_origin) return;
  auto owned = std::make_unique<OffsiteBar>();
  OffsiteBar& b = *owned;
  b.site_origin = *app.config().site_origin;
  b.product_name = app.config().product_name;
  b.view = view;

  b.bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_widget_set_name(b.bar, "deskview-offsite-bar");
  atk_object_set_role(gtk_widget_get_accessible(b.bar), ATK_ROLE_INFO_BAR);
  atk_object_set_name(gtk_widget_get_accessible(b.bar), _("Another site"));
  g_object_set(b.bar, "margin-start", 8, "margin-end", 4, "margin-top", 2, "margin-bottom", 2, nullptr);
  b.icon = gtk_image_new();
  b.host = gtk_label_new("");
  gtk_label_set_ellipsize(GTK_LABEL(b.host), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_selectable(GTK_LABEL(b.host), FALSE);
  const auto bold = PangoAttrListPtr::adopt(pango_attr_list_new());
  pango_attr_list_insert(bold.get(), pango_attr_weight_new(PANGO_WEIGHT_BOLD));
  gtk_label_set_attributes(GTK_LABEL(b.host), bold.get());
  b.security = gtk_label_new("");
  gtk_style_context_add_class(gtk_widget_get_style_context(b.security), GTK_STYLE_CLASS_DIM_LABEL);
  GCharPtr back_label(b.product_name.empty() ? g_strdup(_("Back to the site"))
                                             // TRANSLATORS: the off-site bar's button; %s is the product's name.
                                             : g_strdup_printf(_("Back to %s"), b.product_name.c_str()));
  GtkWidget* back = gtk_button_new_with_label(back_label.get());
  gtk_widget_set_name(back, "deskview-offsite-back");
  gtk_widget_set_focus_on_click(back, FALSE);
  gtk_box_pack_start(GTK_BOX(b.bar), b.icon, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(b.bar), b.host, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(b.bar), b.security, FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(b.bar), back, FALSE, FALSE, 0);
  add_bar_above_view(*chrome, b.bar);
  // Escape in the bar gives the page the focus and leaves the bar: it shows exactly while the top
  // document is not the site's, and its notice and its way back must not go with a key.
  set_bar_closer(
      b.bar, [](gpointer) { g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "off-site bar: stays"); }, nullptr);

  OffsiteBar* data = owned.get();
  g_signal_connect(back, "clicked",
                   G_CALLBACK(+[](GtkButton*, gpointer d) { back_to_site(*static_cast<OffsiteBar*>(d)); }), data);
  // The top document changes when a load commits; the address also changes within a document
  // (history.pushState), which never leaves its origin but is checked all the same.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer d) {
                     if (event == WEBKIT_LOAD_COMMITTED) update(*static_cast<OffsiteBar*>(d));
                   }),
                   data);
  g_signal_connect(view, "notify::uri", G_CALLBACK(+[](GObject* v, GParamSpec*, gpointer d) {
                     if (!webkit_web_view_is_loading(WEBKIT_WEB_VIEW(v))) update(*static_cast<OffsiteBar*>(d));
                   }),
                   data);
  constexpr platform::ObjectDataKey<OffsiteBar> kOffsiteBar{"deskview-offsite-bar"};
  kOffsiteBar.attach(view, std::move(owned));
}

}  // namespace deskview::gtk
