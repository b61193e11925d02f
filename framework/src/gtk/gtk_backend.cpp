// The Linux backend: GTK 3 windows, each filled by one WebKitGTK view.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

#include "../bridge_dispatch.hpp"
#include "acceleration_policy.hpp"
#include "backend_module.hpp"
#include "browser_essentials.hpp"
#include "deskview/app.hpp"
#include "deskview/url.hpp"
#include "deskview/platform/glib.hpp"
#include "downloads_gtk.hpp"
#include "notifications.hpp"
#include "permission_prompts.hpp"
#include "relay_script.hpp"
#include "view_setup.hpp"
#include "window_chrome.hpp"

// Last: the X11 headers define macros (Bool, None, Status) that clash with names above.
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace deskview {
namespace gtk {
namespace {

// The isolated script world that holds the bridge relay and the native message handler. Page
// scripts of any frame cannot see into it.
constexpr char kBridgeWorld[] = "deskview-bridge";
constexpr char kBridgeHandler[] = "deskview";
constexpr char kLocalScheme[] = "deskview";

class GtkNativeWindow final : public NativeWindow {
 public:
  GtkNativeWindow(std::string label, GtkWindow* window, WebKitWebView* view)
      : label_(std::move(label)),
        window_(GObjectPtr<GtkWindow>::ref(window)),
        view_(GObjectPtr<WebKitWebView>::ref(view)) {}

  const std::string& label() const override { return label_; }

  Result<void> unminimize() override {
    if (!alive()) return Error{"window is closed"};
    // The window manager restores the window asynchronously; until it has, the window still
    // reads as minimised. Remember the request so that a following set_focus acts on it, as it
    // would on a platform where restoring is synchronous.
    if (is_minimized()) restore_requested_ = true;
    gtk_window_deiconify(window_.get());
    return {};
  }

  Result<void> set_focus() override {
    if (!alive()) return Error{"window is closed"};
    const bool minimized = is_minimized() && !restore_requested_;
    restore_requested_ = false;
    if (!gtk_widget_get_visible(GTK_WIDGET(window_.get())) || minimized) return {};
    if (gtk_window_is_active(window_.get())) return {};
    gtk_window_present_with_time(window_.get(), user_time());
    gtk_widget_grab_focus(GTK_WIDGET(view_.get()));
    return {};
  }

  Result<void> toggle_maximize() override {
    if (!alive()) return Error{"window is closed"};
    if (gtk_window_is_maximized(window_.get()))
      gtk_window_unmaximize(window_.get());
    else
      gtk_window_maximize(window_.get());
    return {};
  }

  std::string title() const override {
    const char* t = gtk_window_get_title(window_.get());
    return t ? t : "";
  }
  double scale_factor() const override { return gtk_widget_get_scale_factor(GTK_WIDGET(window_.get())); }
  PhysicalSize inner_size() const override {
    int w = 0, h = 0;
    gtk_window_get_size(window_.get(), &w, &h);
    return scaled(w, h);
  }
  PhysicalSize outer_size() const override {
    GdkRectangle r{};
    if (GdkWindow* gw = gdk_window()) gdk_window_get_frame_extents(gw, &r);
    return PhysicalSize{r.width * scale(), r.height * scale()};
  }
  PhysicalPosition inner_position() const override {
    int x = 0, y = 0;
    if (GdkWindow* gw = gdk_window()) gdk_window_get_origin(gw, &x, &y);
    return PhysicalPosition{x * scale(), y * scale()};
  }
  PhysicalPosition outer_position() const override {
    GdkRectangle r{};
    if (GdkWindow* gw = gdk_window()) gdk_window_get_frame_extents(gw, &r);
    return PhysicalPosition{r.x * scale(), r.y * scale()};
  }
  bool is_maximized() const override { return gtk_window_is_maximized(window_.get()); }
  bool is_minimized() const override { return state() & GDK_WINDOW_STATE_ICONIFIED; }
  bool is_fullscreen() const override { return state() & GDK_WINDOW_STATE_FULLSCREEN; }
  bool is_focused() const override { return gtk_window_is_active(window_.get()); }
  bool is_decorated() const override { return gtk_window_get_decorated(window_.get()); }
  bool is_resizable() const override { return gtk_window_get_resizable(window_.get()); }
  bool is_visible() const override { return gtk_widget_get_visible(GTK_WIDGET(window_.get())); }
  bool is_always_on_top() const override { return state() & GDK_WINDOW_STATE_ABOVE; }
  std::string theme() const override {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark ? "dark" : "light";
  }
  PhysicalPosition view_position() const override {
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(GTK_WIDGET(view_.get()), GTK_WIDGET(window_.get()), 0, 0, &x, &y);
    return PhysicalPosition{x * scale(), y * scale()};
  }
  PhysicalSize view_size() const override {
    GtkAllocation a{};
    gtk_widget_get_allocation(GTK_WIDGET(view_.get()), &a);
    return scaled(a.width, a.height);
  }
  std::string url() const override {
    const char* u = webkit_web_view_get_uri(view_.get());
    return u ? u : "";
  }

  std::vector<Monitor> available_monitors() const override {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_.get()));
    std::vector<Monitor> out;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
      out.push_back(to_monitor(gdk_display_get_monitor(display, i)));
    return out;
  }
  std::optional<Monitor> current_monitor() const override {
    GdkWindow* gw = gdk_window();
    if (!gw) return std::nullopt;
    GdkMonitor* m = gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(window_.get())), gw);
    if (!m) return std::nullopt;
    return to_monitor(m);
  }
  std::optional<Monitor> primary_monitor() const override {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_.get()));
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
    if (!m) return std::nullopt;
    return to_monitor(m);
  }
  std::optional<PhysicalPosition> cursor_position() const override {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_.get())));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::nullopt;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return PhysicalPosition{x * scale(), y * scale()};
  }

  void deliver_event(const std::string& json_text) override {
    if (!alive()) return;
    const std::string script = event_delivery_script(json_text);
    if (script.empty()) return;
    // Runs in the top document's bridge world, where the relay passes it on to the page.
    webkit_web_view_evaluate_javascript(view_.get(), script.c_str(), static_cast<gssize>(script.size()),
                                        kBridgeWorld, nullptr, nullptr, nullptr, nullptr);
  }

  GtkWindow* gtk_window() const { return window_.get(); }
  void mark_destroyed() { destroyed_ = true; }

 private:
  bool alive() const { return !destroyed_; }
  // A timestamp for activation requests. Outside an input event (a hand-over from a second
  // launch arrives on a socket) GTK has none, and window managers that prevent focus stealing
  // ignore requests without one; the X server's current time stands in for it.
  guint32 user_time() const {
    guint32 time = gtk_get_current_event_time();
#ifdef GDK_WINDOWING_X11
    GdkWindow* gw = gdk_window();
    if (time == GDK_CURRENT_TIME && gw && GDK_IS_X11_WINDOW(gw)) time = gdk_x11_get_server_time(gw);
#endif
    return time;
  }
  int scale() const { return gtk_widget_get_scale_factor(GTK_WIDGET(window_.get())); }
  PhysicalSize scaled(int w, int h) const { return PhysicalSize{w * scale(), h * scale()}; }
  static Monitor to_monitor(GdkMonitor* m) {
    GdkRectangle r{};
    gdk_monitor_get_geometry(m, &r);
    const int s = gdk_monitor_get_scale_factor(m);
    const char* model = gdk_monitor_get_model(m);
    return Monitor{model ? model : "", PhysicalPosition{r.x * s, r.y * s}, PhysicalSize{r.width * s, r.height * s},
                   static_cast<double>(s)};
  }
  GdkWindow* gdk_window() const { return gtk_widget_get_window(GTK_WIDGET(window_.get())); }
  GdkWindowState state() const {
    GdkWindow* gw = gdk_window();
    return gw ? gdk_window_get_state(gw) : GdkWindowState{};
  }

  std::string label_;
  GObjectPtr<GtkWindow> window_;
  GObjectPtr<WebKitWebView> view_;
  bool destroyed_ = false;
  bool restore_requested_ = false;
};

// Per-window data reachable from signal handlers; owned by the GtkWindow (freed with it).
struct WindowLink {
  App* app;
  std::string label;
  GtkNativeWindow* native;
};

std::string js_string_property(JSCValue* object, const char* name, bool& ok) {
  GObjectPtr<JSCValue> v = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(object, name));
  if (!v || !jsc_value_is_string(v.get())) {
    ok = false;
    return {};
  }
  // The whole string, NUL characters included: a C-string copy would end at the first NUL
  // and hand on a shorter text than the page sent.
  auto bytes = GBytesPtr::adopt(jsc_value_to_string_as_bytes(v.get()));
  if (!bytes) {
    ok = false;
    return {};
  }
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  return std::string(data ? data : "", data ? size : 0);
}

CallContext context_for(const WindowLink& link, const std::string& origin, std::string href) {
  // Each window holds one view, labelled like the window.
  return classify_caller(link.label, link.label, origin, std::move(href), kLocalScheme);
}

// A number property of a relay message, or nothing.
std::optional<double> js_number_property(JSCValue* object, const char* name) {
  GObjectPtr<JSCValue> v = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(object, name));
  if (!v || !jsc_value_is_number(v.get())) return std::nullopt;
  return jsc_value_to_double(v.get());
}

// One script message's answer. Its reference to the message reply is released on the main
// thread, where the answer is returned.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(GObjectPtr<JSCContext>::ref(context)) {}
  ~PendingReply() { webkit_script_message_reply_unref(reply_); }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void send(const std::string& text) {
    auto value = GObjectPtr<JSCValue>::adopt(jsc_value_new_string(context_.get(), text.c_str()));
    webkit_script_message_reply_return_value(reply_, value.get());
  }

 private:
  WebKitScriptMessageReply* reply_;
  GObjectPtr<JSCContext> context_;
};

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* link = static_cast<WindowLink*>(data);
  // Only the relay, in the isolated world, can post here; it sends {origin, href, command, size,
  // payload}. The payload, the page's own text and possibly megabytes long, is read only once
  // the call has passed the size limit and the caller's grant: a refused call costs no copy.
  bool ok = jsc_value_is_object(message);
  const std::string origin = ok ? js_string_property(message, "origin", ok) : std::string();
  std::string href = ok ? js_string_property(message, "href", ok) : std::string();
  const std::string command = ok ? js_string_property(message, "command", ok) : std::string();
  const double size = ok ? js_number_property(message, "size").value_or(-1) : -1;
  ok = ok && size >= 0;

  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  // Called once, from any thread; the pending reply moves into the main-thread task, so that
  // its last reference always goes there.
  auto answer = [backend = &link->app->backend(), pending](std::string text) mutable {
    backend->post([pending = std::move(pending), text = std::move(text)] { pending->send(text); });
  };
  if (!ok) {
    answer(R"({"ok":false,"error":"invalid bridge call: malformed relay message"})");
    return TRUE;
  }
  const CallContext context = context_for(*link, origin, std::move(href));
  const std::size_t claimed =
      size > static_cast<double>(App::kMaxBridgeMessage) ? App::kMaxBridgeMessage + 1 : static_cast<std::size_t>(size);
  if (auto admitted = link->app->admit_bridge_call(context, command, claimed); !admitted) {
    answer(bridge_reply(admitted.error()));
    return TRUE;
  }
  const std::string payload = js_string_property(message, "payload", ok);
  if (!ok) {
    answer(R"({"ok":false,"error":"invalid bridge call: malformed relay message"})");
    return TRUE;
  }
  link->app->handle_bridge_message(context, payload, std::move(answer), command);
  return TRUE;
}

void serve_local_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<App*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = app->config().assets.resolve(path ? path : "", app->config().csp);
  if (!asset) {
    GErrorPtr error(g_error_new_literal(g_quark_from_static_string("deskview-asset"), 1,
                                        asset.error().message.c_str()));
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

// Centres a window on the primary monitor, frame and title bar included. The frame's size is
// only known once the window manager has framed the window, so this runs when it is mapped.
gboolean center_on_primary_monitor(GtkWidget* widget, GdkEvent*, gpointer) {
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(center_on_primary_monitor), nullptr);
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!gdk_window || !monitor) return FALSE;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk_window, &frame);
  const int x = area.x + (area.width - frame.width) / 2;
  const int y = area.y + (area.height - frame.height) / 2;
  if (x != frame.x || y != frame.y) gtk_window_move(GTK_WINDOW(widget), x, y);
  return FALSE;
}

// Has the network process look up the host name of the first page while the web process is
// still starting, so that the lookup is not on the way to the first request.
void prefetch_host_name(WebKitWebContext* context, const std::string& url) {
  auto parsed = parse_url(url);
  // An address literal has nothing to look up.
  if (parsed && (parsed->scheme == "http" || parsed->scheme == "https") && !parsed->host.empty() &&
      parsed->host.front() != '[')
    webkit_web_context_prefetch_dns(context, parsed->host.c_str());
}

class GtkBackend final : public Backend {
 public:
  Result<void> init(App& app) override {
    app_ = &app;
    // The order matters: the locale is chosen before GTK reads its arguments (which would set
    // it otherwise), the environment changes only before the backend or the engine start a
    // thread, and the session bus is settled before a second thread could launch one.
    setup_translations();
    if (hardware_acceleration_policy() == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER) GlDriverKeptOut::apply();
    session_bus_ = settle_session_bus();
    start_reading_desktop_appearance();
    if (!gtk_init_check(nullptr, nullptr)) return Error{"failed to initialize GTK: cannot open display"};
    if (auto pixbuf = default_icon_pixbuf(app)) gtk_window_set_default_icon(pixbuf.get());
    return {};
  }

  int run(std::function<void()> on_start) override {
    post(std::move(on_start));
    if (!quit_requested_) gtk_main();
    return exit_code_;
  }

  void quit(int code) override {
    exit_code_ = code;
    quit_requested_ = true;
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  void post(std::function<void()> task) override {
    auto* boxed = new std::function<void()>(std::move(task));  // owned by the main context until run
    // Always queued, never run on the calling thread: a task from a worker must run on the
    // main thread, and one posted before the loop starts must wait for the loop.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  Result<std::unique_ptr<NativeWindow>> create_window(const WindowSpec& spec,
                                                      const std::vector<InitScript>& scripts) override {
    if (!context_) {
      auto context = create_web_context(*app_);
      if (!context) return context.error();
      context_ = std::move(context).value();
      apply_user_languages(context_.get());
      webkit_web_context_register_uri_scheme(context_.get(), kLocalScheme, serve_local_asset, app_, nullptr);
      WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
      webkit_security_manager_register_uri_scheme_as_secure(security, kLocalScheme);
      // Local: the engine refuses every load of it that a document of another scheme starts --
      // a remote page cannot send a frame, or the whole window, to the local page and the broad
      // grant it holds. The application's own loads are not started by a document and still go.
      webkit_security_manager_register_uri_scheme_as_local(security, kLocalScheme);
      install_downloads(*app_, context_.get());
      install_permissions(*app_, context_.get());
      prefetch_host_name(context_.get(), spec.url);
    }

    auto ucm = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    // The relay goes first so that it listens before any page script can call.
    auto add_script = [&](const std::string& source, const char* world) {
      // Every script reaches child frames too, whatever its main-frame-only flag says: the
      // engine of the other platform behaves that way and pages are written against it.
      WebKitUserScript* script =
          world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr,
                                                   nullptr)
                : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(ucm.get(), script);
      webkit_user_script_unref(script);
    };
    if (app_->config().with_global_bridge) {
      add_script(relay_script(), kBridgeWorld);
      webkit_user_content_manager_register_script_message_handler_with_reply(ucm.get(), kBridgeHandler,
                                                                              kBridgeWorld);
    }
    for (const auto& s : scripts) add_script(s.source, nullptr);

    auto view_owner = create_web_view(*app_, context_.get(), ucm.get());
    GtkWidget* view_widget = GTK_WIDGET(view_owner.get());
    auto* view = WEBKIT_WEB_VIEW(view_widget);
    configure_web_view(*app_, view);
    watch_view_downloads(*app_, view);
    watch_view_permissions(*app_, view);
    forward_page_notifications(*app_, view);
    set_window_raiser(view, [app = app_, label = spec.label] {
      if (NativeWindow* w = app->get_window(label)) {
        (void)w->unminimize();
        (void)w->set_focus();
      }
    });

    GtkWidget* window_widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* window = GTK_WINDOW(window_widget);
    gtk_window_set_title(window, spec.title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(spec.inner_size.width),
                                static_cast<int>(spec.inner_size.height));
    if (spec.min_inner_size) {
      GdkGeometry geometry{};
      geometry.min_width = static_cast<int>(spec.min_inner_size->width);
      geometry.min_height = static_cast<int>(spec.min_inner_size->height);
      gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(window, spec.resizable);
    if (spec.center) {
      gtk_window_set_position(window, GTK_WIN_POS_CENTER);
      g_signal_connect(window, "map-event", G_CALLBACK(center_on_primary_monitor), nullptr);
    }
    gtk_container_add(GTK_CONTAINER(window), build_window_chrome(view));
    add_browser_essentials(*app_, view);

    auto native = std::make_unique<GtkNativeWindow>(spec.label, window, view);
    auto* link = new WindowLink{app_, spec.label, native.get()};  // freed when the window is finalised
    g_object_set_data_full(G_OBJECT(window), "deskview-link", link,
                           [](gpointer p) { delete static_cast<WindowLink*>(p); });
    if (app_->config().with_global_bridge) {
      g_signal_connect(ucm.get(), (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                       G_CALLBACK(on_bridge_message), link);
    }
    // Clicks and key presses of the user (never a page's synthetic events, which do not pass
    // through here); the view takes buttons before its window, the window keys before its view.
    auto note_input = +[](GtkWidget*, GdkEvent* event, gpointer app) -> gboolean {
      if (!event->any.send_event) static_cast<App*>(app)->note_user_input();
      return FALSE;
    };
    g_signal_connect(view, "button-press-event", G_CALLBACK(note_input), app_);
    g_signal_connect(window, "key-press-event", G_CALLBACK(note_input), app_);
    // The page's own window.close() destroys the window.
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer w) {
                       gtk_widget_destroy(GTK_WIDGET(w));
                     }),
                     window);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       auto* l = static_cast<WindowLink*>(data);
                       l->native->mark_destroyed();
                       l->app->window_destroyed(l->label);
                     }),
                     link);

    gtk_widget_show_all(window_widget);
    webkit_web_view_load_uri(view, spec.url.c_str());
    return std::unique_ptr<NativeWindow>(std::move(native));
  }

  void destroy_window(NativeWindow& window) override {
    gtk_widget_destroy(GTK_WIDGET(static_cast<GtkNativeWindow&>(window).gtk_window()));
  }

 private:
  App* app_ = nullptr;
  GObjectPtr<WebKitWebContext> context_;
  // The session bus this process settled on at start, held for its whole life (view_setup.hpp).
  GObjectPtr<GDBusConnection> session_bus_;
  int exit_code_ = 0;
  bool quit_requested_ = false;
};

}  // namespace

std::unique_ptr<Backend> make_gtk_backend() { return std::make_unique<GtkBackend>(); }

}  // namespace gtk
}  // namespace deskview
