/*
 * Sends desktop notifications to the freedesktop notification service over the session bus and
 * routes the service's signals back to the view and the page's WebKitNotification. One
 * process-wide Notifier owns the connection. Before its first Notify it asks GetCapabilities, and
 * it queues notifications until the answer decides whether bodies are escaped. The id in each
 * Notify reply keys a Shown entry. ActionInvoked uses that entry to raise the window and click the
 * page's notification. NotificationClosed, or the page closing its own notification, removes the
 * entry.
 */
#include "notifications.hpp"

#include <gio/gio.h>
#include <glib/gi18n-lib.h>

#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "deskview/platform/glib.hpp"
#include "deskview/platform/object_data.hpp"

namespace deskview::gtk {
namespace {

using platform::GCharPtr;
using platform::GErrorSlot;
using platform::GObjectPtr;

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";

using Raiser = std::function<void()>;
constexpr platform::ObjectDataKey<Raiser> kRaiser{"deskview-window-raiser"};

void raise_window(WebKitWebView* view) {
  // A view without a raiser gets no window raise; the click still reaches the page.
  if (auto* raise = kRaiser.get(view)) (*raise)();
}

// The icon name the application installs: its identifier without the ".desktop" suffix.
std::string icon_name(std::string_view identifier) {
  constexpr std::string_view kSuffix = ".desktop";
  // Example: "app.desktop" becomes "app", while ".desktop" alone stays as it is, because the name
  // must be longer than the suffix.
  if (identifier.size() > kSuffix.size() && identifier.substr(identifier.size() - kSuffix.size()) == kSuffix)
    identifier.remove_suffix(kSuffix.size());
  return std::string(identifier);
}

// What a shown notification leads to. The view is held weakly: a notification may outlive it.
struct Shown {
  platform::WeakRef<WebKitWebView> view;
  GObjectPtr<WebKitNotification> page;  // none for the application's own
  Shown(WebKitWebView* v, WebKitNotification* n)
      : view(platform::WeakRef<WebKitWebView>::to(v)), page(GObjectPtr<WebKitNotification>::ref(n)) {}
};

// The connection to the notification service, and the notifications it shows for us. It lives
// as long as the process: the service may answer until the very end.
class Notifier {
 public:
  static Notifier& get() {
    // Its address is the user data of the bus subscriptions and calls, so it must outlive every
    // callback.
    static Notifier* notifier = new Notifier();  // lives until the process ends, never freed
    return *notifier;
  }

  void show(App& app, WebKitWebView* view, WebKitNotification* page, const std::string& title,
            const std::string& body) {
    // Without a session bus, every notification is dropped.
    if (!bus_) return;
    Outgoing out{app.config().product_name, icon_name(app.config().identifier), title, body,
                 std::make_unique<Shown>(view, page)};
    // Once the capabilities are known, notifications go straight to the service.
    if (markup_ != Markup::Unknown) return send(std::move(out));
    // What the service does with a body is known once it has said what it can do.
    waiting_.push_back(std::move(out));
    // Only the first queued notification starts the query; later ones wait for the same reply.
    if (waiting_.size() > 1) return;
    g_dbus_connection_call(bus_.get(), kService, kPath, kInterface, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_capabilities, this);
  }

 private:
  // A notification on its way to the service.
  struct Outgoing {
    std::string app_name, icon, title, body;
    std::unique_ptr<Shown> shown;
  };
  enum class Markup { Unknown, Read, Shown };

  static void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Notifier*>(data);
    auto reply =
        platform::GVariantPtr::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
    // Defaults to sending bodies as they are, both when the call fails and when the list lacks
    // "body-markup".
    self->markup_ = Markup::Shown;
    if (reply) {
      platform::GVariantIterPtr capabilities;
      const char* capability = nullptr;
      g_variant_get(reply.get(), "(as)", capabilities.put());
      while (g_variant_iter_next(capabilities.get(), "&s", &capability))
        if (std::string_view(capability) == "body-markup") self->markup_ = Markup::Read;
    }
    // Takes the queue over before sending it. markup_ is now known, so show sends directly and
    // nothing new is queued.
    std::vector<Outgoing> waiting = std::move(self->waiting_);
    for (auto& out : waiting) self->send(std::move(out));
  }

  void send(Outgoing out) {
    // A service that reads markup in the body would take a name such as "a<b>.txt" or "R&D" as
    // markup: the body is text, so it is escaped for such a service and sent as it is otherwise.
    std::string body = out.body;
    // Example: "R&D" becomes "R&amp;D" for a service that reads markup.
    if (markup_ == Markup::Read) body = GCharPtr(g_markup_escape_text(out.body.c_str(), -1)).get();
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // Actions come in pairs of key and label. "default" is the key that servers invoke on a click
    // on the notification itself.
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", _("View"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(out.icon.c_str()));
    // Arguments: the application name, 0 so that the service creates a new notification instead of
    // replacing one, the icon, the summary, the body, the actions, the hints, and -1 for the
    // service's default timeout.
    g_dbus_connection_call(bus_.get(), kService, kPath, kInterface, "Notify",
                           g_variant_new("(susssasa{sv}i)", out.app_name.c_str(), 0u, out.icon.c_str(),
                                         out.title.c_str(), body.c_str(), &actions, &hints, -1),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_shown,
                           out.shown.release());  // handed to on_shown
  }

  Notifier() {
    // On failure bus_ stays empty and show does nothing.
    bus_ = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus_) return;
    g_dbus_connection_signal_subscribe(bus_.get(), kService, kInterface, "ActionInvoked", kPath, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, on_action, this, nullptr);
    g_dbus_connection_signal_subscribe(bus_.get(), kService, kInterface, "NotificationClosed", kPath, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, on_closed, this, nullptr);
  }

  static void on_shown(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes back the Shown that send released, so it is freed on every path.
    std::unique_ptr<Shown> shown(static_cast<Shown*>(data));
    GErrorSlot error;
    auto reply =
        platform::GVariantPtr::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    // A failed call leaves no entry, so neither clicks nor closes can reach this notification.
    if (!reply) return;
    guint32 id = 0;
    g_variant_get(reply.get(), "(u)", &id);
    Notifier& self = get();
    // The id is also the handler's user data, so that disconnect_by_data can later remove exactly
    // this handler.
    if (shown->page) {
      // The page closed it: so does the desktop.
      g_signal_connect(shown->page.get(), "closed",
                       G_CALLBACK(+[](WebKitNotification*, gpointer id) { get().page_closed(GPOINTER_TO_UINT(id)); }),
                       GUINT_TO_POINTER(id));
    }
    self.shown_[id] = std::move(shown);
  }

  void page_closed(guint32 id) {
    auto it = shown_.find(id);
    if (it == shown_.end()) return;
    g_signal_handlers_disconnect_by_data(it->second->page.get(), GUINT_TO_POINTER(id));
    // The entry goes before CloseNotification, so the NotificationClosed signal that follows finds
    // no entry and does nothing.
    shown_.erase(it);
    g_dbus_connection_call(bus_.get(), kService, kPath, kInterface, "CloseNotification", g_variant_new("(u)", id),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }

  static void on_action(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
                        gpointer data) {
    auto* self = static_cast<Notifier*>(data);
    guint32 id = 0;
    const char* action = nullptr;
    // g_variant_get needs the matching type; a signal of another shape is ignored.
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) return;
    // Any action name on a known id is treated as a click.
    g_variant_get(params, "(u&s)", &id, &action);
    auto it = self->shown_.find(id);
    if (it == self->shown_.end()) return;
    // The weak reference is empty once the view is gone; the page's notification is still clicked.
    auto view = it->second->view.lock();
    if (view) raise_window(view.get());
    // The entry stays after a click; only a close removes it.
    if (it->second->page) webkit_notification_clicked(it->second->page.get());
  }

  static void on_closed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
                        gpointer data) {
    auto* self = static_cast<Notifier*>(data);
    guint32 id = 0, reason = 0;
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) return;
    g_variant_get(params, "(uu)", &id, &reason);
    auto it = self->shown_.find(id);
    if (it == self->shown_.end()) return;
    // The entry is taken out and its handler disconnected before webkit_notification_close. That
    // way the page's "closed" does not reach page_closed and ask the service to close what it has
    // already closed.
    std::unique_ptr<Shown> shown = std::move(it->second);
    self->shown_.erase(it);
    if (shown->page) {
      g_signal_handlers_disconnect_by_data(shown->page.get(), GUINT_TO_POINTER(id));
      webkit_notification_close(shown->page.get());
    }
  }

  GObjectPtr<GDBusConnection> bus_;
  // Keyed by the id the service returned from Notify.
  std::map<guint32, std::unique_ptr<Shown>> shown_;
  Markup markup_ = Markup::Unknown;
  std::vector<Outgoing> waiting_;
};

}  // namespace

void set_window_raiser(WebKitWebView* view, std::function<void()> raise) { kRaiser.emplace(view, std::move(raise)); }

void notify_desktop(App& app, WebKitWebView* view, const std::string& title, const std::string& body) {
  // No page notification: the application's own has no page to click or close.
  Notifier::get().show(app, view, nullptr, title, body);
}

void forward_page_notifications(App& app, WebKitWebView* view) {
  // The view's signal handler holds &app, so the App must outlive the view.
  g_signal_connect(view, "show-notification", G_CALLBACK(+[](WebKitWebView* v, WebKitNotification* n, gpointer a) {
                     const char* title = webkit_notification_get_title(n);
                     const char* body = webkit_notification_get_body(n);
                     // A missing title or body is sent as empty text.
                     Notifier::get().show(*static_cast<App*>(a), v, n, title ? title : "", body ? body : "");
                     // TRUE stops other handlers, so WebKit does not show the notification itself.
                     return TRUE;
                   }),
                   &app);
}

}  // namespace deskview::gtk
