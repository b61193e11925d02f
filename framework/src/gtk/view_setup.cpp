#include "view_setup.hpp"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "../engine_settings.hpp"
#include "../private_folder.hpp"
#include "acceleration_policy.hpp"
#include "deskview/platform/object_data.hpp"

namespace deskview::gtk {
namespace {

// ---- Colour scheme ----------------------------------------------------------------------------

constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kPortalSettings[] = "org.freedesktop.portal.Settings";
constexpr char kAppearance[] = "org.freedesktop.appearance";
// The portal is asked while the view is being created, so a portal that hangs must not hold up
// the window for long.
constexpr int kPortalTimeoutMs = 1000;

using platform::GSettingsSchemaPtr;

// One value of the settings portal as an unsigned number, or nothing when the portal or the key
// is missing. ReadOne answers (v); the older Read answers (v) holding another v.
std::optional<std::uint32_t> read_portal_uint(GDBusConnection* bus, const char* key) {
  for (const char* method : {"ReadOne", "Read"}) {
    GErrorSlot error;
    auto reply = GVariantPtr::adopt(g_dbus_connection_call_sync(
        bus, kPortalName, kPortalPath, kPortalSettings, method, g_variant_new("(ss)", kAppearance, key),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kPortalTimeoutMs, nullptr, error.out()));
    if (!reply) {
      // Only an older portal without ReadOne is worth a second question.
      if (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) continue;
      return std::nullopt;
    }
    auto value = GVariantPtr::adopt(g_variant_get_child_value(reply.get(), 0));
    value.reset(g_variant_get_variant(value.get()));
    while (value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_VARIANT))
      value.reset(g_variant_get_variant(value.get()));
    if (value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(value.get());
    return std::nullopt;
  }
  return std::nullopt;
}

// The GSettings object for `schema_id` when that schema is installed and has `key`.
GObjectPtr<GSettings> settings_with_key(const char* schema_id, const char* key) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return {};
  auto schema = GSettingsSchemaPtr::adopt(g_settings_schema_source_lookup(source, schema_id, TRUE));
  if (!schema || !g_settings_schema_has_key(schema.get(), key)) return {};
  return GObjectPtr<GSettings>::adopt(g_settings_new_full(schema.get(), nullptr, nullptr));
}

engine::DesktopAppearance read_desktop_appearance() {
  engine::DesktopAppearance a;
  if (auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr))) {
    a.portal_color_scheme = read_portal_uint(bus.get(), "color-scheme");
    if (a.portal_color_scheme) a.portal_contrast = read_portal_uint(bus.get(), "contrast");
  }
  if (!a.portal_color_scheme) {
    if (auto s = settings_with_key("org.gnome.desktop.interface", "color-scheme")) {
      GCharPtr scheme(g_settings_get_string(s.get(), "color-scheme"));
      a.gsettings_color_scheme = scheme ? scheme.get() : "";
    }
  }
  if (!a.portal_contrast) {
    if (auto s = settings_with_key("org.gnome.desktop.a11y.interface", "high-contrast"))
      a.gsettings_high_contrast = g_settings_get_boolean(s.get(), "high-contrast");
  }
  return a;
}

// The answer of the read started by start_reading_desktop_appearance, taken by the first view.
// Later views ask again: by then the desktop may have changed its mind.
std::mutex appearance_mutex;
std::future<engine::DesktopAppearance> pending_appearance;

engine::DesktopAppearance take_desktop_appearance() {
  std::future<engine::DesktopAppearance> pending;
  {
    std::lock_guard lock(appearance_mutex);
    pending = std::move(pending_appearance);
  }
  return pending.valid() ? pending.get() : read_desktop_appearance();
}

// ---- View handlers ----------------------------------------------------------------------------

// A touchpad pinch would scale the page; nothing may zoom.
gboolean swallow_pinch(GtkWidget*, GdkEvent* event, gpointer) {
  return event->type == GDK_TOUCHPAD_PINCH ? TRUE : FALSE;
}

// A middle click on a link would open it in this view; it opens nothing. Other navigations are
// left to the engine.
gboolean refuse_middle_click(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
      webkit_navigation_action_get_mouse_button(action) != 2) {
    return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Brings a view back after its web process died, spacing the reloads so that a page that always
// brings the engine down is not reloaded in a loop. Owned by the view.
struct CrashRecovery {
  engine::ReloadThrottle throttle;
  platform::SourceId pending;  // the timeout source of a booked reload
};
constexpr platform::ObjectDataKey<CrashRecovery> kCrashRecovery{"deskview-crash-recovery"};

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* recovery = static_cast<CrashRecovery*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || recovery->pending) return;
  const auto delay = recovery->throttle.book(engine::ReloadThrottle::Clock::now());
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(delay).count();
  recovery->pending = platform::SourceId(g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(ms),
      [](gpointer v) -> gboolean {
        auto* view = WEBKIT_WEB_VIEW(v);
        // GLib removes the source on return.
        kCrashRecovery.get(view)->pending.release();
        webkit_web_view_reload(view);
        return G_SOURCE_REMOVE;
      },
      view, nullptr));
}

}  // namespace

std::optional<std::string> data_folder_root(const App& app) {
  const char* base = g_get_user_data_dir();
  auto folder = engine::data_folder(base ? base : "", app.config().identifier);
  if (!folder || !*folder) return std::nullopt;
  return (*folder)->root;
}

GObjectPtr<GdkPixbuf> default_icon_pixbuf(const App& app) {
  const auto& icon = app.config().default_icon;
  if (!icon || !icon->width || !icon->height || icon->rgba.size() < std::size_t{icon->width} * icon->height * 4)
    return {};
  auto bytes = GBytesPtr::adopt(g_bytes_new(icon->rgba.data(), icon->rgba.size()));
  return GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
                                static_cast<int>(icon->height), static_cast<int>(icon->width * 4)));
}

Result<GObjectPtr<WebKitWebContext>> create_web_context(App& app) {
  // The engine of the other platform takes feature switches on its command line (the features
  // it disables and its autoplay switch). WebKitGTK has no counterpart to them; the only one
  // with an effect here, autoplay without a user gesture, is a website policy of each view.
  const char* base = g_get_user_data_dir();
  auto folder = engine::data_folder(base ? base : "", app.config().identifier);
  if (!folder) return folder.error();

  GObjectPtr<WebKitWebContext> context;
  std::string cookies;
  if (*folder) {
    const engine::DataFolder& f = **folder;
    // Cookies and storage are the user's alone, also in a folder an older install left open.
    if (auto made = engine::make_private_folder(f.root); !made) return made.error();
    // A folder that exists but cannot be written (a read-only file system) would let the engine
    // run on and silently keep nothing: refuse it before anything is written there.
    if (g_access(f.root.c_str(), W_OK) != 0) {
      const int err = errno;
      return Error{"cannot write to the data folder " + f.root + ": " + g_strerror(err)};
    }
    auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(
        WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                 f.root.c_str(), "base-cache-directory", f.cache.c_str(), nullptr)));
    context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
    cookies = f.cookies;
  } else {
    // No user data folder to be had: the engine keeps its data in its own default folder.
    context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new());
    const char* dir =
        webkit_website_data_manager_get_base_data_directory(webkit_web_context_get_website_data_manager(context.get()));
    if (dir) cookies = std::string(dir) + "/cookies.sqlite";
  }
  // A certificate error fails the load; no exception is ever added.
  webkit_website_data_manager_set_tls_errors_policy(webkit_web_context_get_website_data_manager(context.get()),
                                                    WEBKIT_TLS_ERRORS_POLICY_FAIL);
  // The engine keeps cookies in memory only unless it is given a file.
  if (!cookies.empty()) {
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context.get()), cookies.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  webkit_web_context_set_sandbox_enabled(context.get(), TRUE);
  return context;
}

GObjectPtr<GDBusConnection> settle_session_bus() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return {};
  return GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
}

void start_reading_desktop_appearance() {
  std::lock_guard lock(appearance_mutex);
  if (pending_appearance.valid()) return;
  try {
    pending_appearance = std::async(std::launch::async, read_desktop_appearance);
  } catch (const std::system_error&) {
    // No thread to be had: the first view reads the appearance itself.
  }
}

GObjectPtr<WebKitWebView> create_web_view(App& app, WebKitWebContext* context, WebKitUserContentManager* content) {
  (void)app;
  const bool dark = engine::color_scheme(take_desktop_appearance()) == engine::ColorScheme::Dark;
  // Setting the value reloads the whole theme even when it stays the same, and the theme has
  // just been loaded for the settings themselves: only a change is worth that second parse.
  if (GtkSettings* gtk_settings = gtk_settings_get_default()) {
    gboolean prefers_dark = FALSE;
    g_object_get(gtk_settings, "gtk-application-prefer-dark-theme", &prefers_dark, nullptr);
    if (!prefers_dark != !dark)
      g_object_set(gtk_settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
  }

  auto policies = GObjectPtr<WebKitWebsitePolicies>::adopt(
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
  GtkWidget* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, "website-policies", policies.get(), nullptr));
  return GObjectPtr<WebKitWebView>::adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(widget)));
}

void configure_web_view(App& app, WebKitWebView* view) {
  (void)app;
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  // Composite with OpenGL only where a GPU runs it (acceleration_policy.hpp says why).
  webkit_settings_set_hardware_acceleration_policy(settings, hardware_acceleration_policy());

  // Every new-window request is refused: no view is handed back, so window.open yields null.
  g_signal_connect(view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(refuse_middle_click), nullptr);
  g_signal_connect(view, "event", G_CALLBACK(swallow_pinch), nullptr);

  CrashRecovery& recovery = kCrashRecovery.emplace(view);  // owned by the view from here on
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &recovery);
}

}  // namespace deskview::gtk
