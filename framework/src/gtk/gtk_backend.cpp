// The Linux backend: GTK 3 windows, each filled by one WebKitGTK view.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

#include "acceleration_policy.hpp"
#include "backend_module.hpp"
#include "bridge_gtk.hpp"
#include "browser_essentials.hpp"
#include "deskview/app.hpp"
#include "deskview/url.hpp"
#include "deskview/platform/glib.hpp"
#include "deskview/platform/object_data.hpp"
#include "deskview/timeline.hpp"
#include "downloads_gtk.hpp"
#include "local_scheme.hpp"
#include "native_window.hpp"
#include "notifications.hpp"
#include "permission_prompts.hpp"
#include "toolkit_owners.hpp"
#include "startup_timeline.hpp"
#include "view_setup.hpp"
#include "window_chrome.hpp"

namespace deskview {
namespace gtk {
namespace {

// Per-window data reachable from the window's signal handlers; owned by the GtkWindow (deleted
// with it).
struct WindowLink {
  App* app;
  std::string label;
  GtkNativeWindow* native;
};
constexpr platform::ObjectDataKey<WindowLink> kWindowLink{"deskview-link"};

// Has the network process look up the host name of the first page while the web process is
// still starting, so that the lookup is not on the way to the first request.
void prefetch_host_name(WebKitWebContext* context, const std::string& url) {
  auto parsed = parse_url(url);
  // An address literal has nothing to look up.
  if (parsed && parsed->web() && !parsed->host.empty() && parsed->host.front() != '[')
    webkit_web_context_prefetch_dns(context, parsed->host.c_str());
}

class GtkBackend final : public Backend {
 public:
  Result<void> init(App& app) override {
    app_ = &app;
    write_timeline_to_debug_output();
    // The order matters: the locale is chosen before GTK reads its arguments (which would set
    // it otherwise), the environment changes only before the backend or the engine start a
    // thread, and the session bus is settled before a second thread could launch one.
    setup_translations();
    if (hardware_acceleration_policy() == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER) GlDriverKeptOut::apply();
    session_bus_ = settle_session_bus();
    start_reading_desktop_appearance();
    if (!gtk_init_check(nullptr, nullptr)) return Error{"failed to initialize GTK: cannot open display"};
    timeline::mark("GTK initialised");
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
    using Task = std::function<void()>;
    // Always queued, never run on the calling thread: a task from a worker must run on the
    // main thread, and one posted before the loop starts must wait for the loop. The main
    // context owns the task until it has run.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<Task*>(data))();
          return G_SOURCE_REMOVE;
        },
        std::make_unique<Task>(std::move(task)).release(), platform::delete_as<Task>);
  }

  Result<std::unique_ptr<NativeWindow>> create_window(const WindowSpec& spec,
                                                      const std::vector<InitScript>& scripts) override {
    if (!context_) {
      auto context = create_web_context(*app_);
      if (!context) return context.error();
      context_ = std::move(context).value();
      apply_user_languages(context_.get());
      register_local_scheme(*app_, context_.get());
      install_downloads(*app_, context_.get());
      install_permissions(*app_, context_.get());
      prefetch_host_name(context_.get(), spec.url);
      timeline::mark("web context made");
    }

    auto ucm = new_content_manager(scripts);
    auto view_owner = create_web_view(*app_, context_.get(), ucm.get());
    auto* view = WEBKIT_WEB_VIEW(view_owner.get());
    configure_web_view(*app_, view);
    watch_view_downloads(*app_, view);
    watch_view_permissions(*app_, view);
    forward_page_notifications(*app_, view);
    watch_first_load(view, ucm.get());
    set_window_raiser(view, [app = app_, label = spec.label] {
      if (NativeWindow* w = app->get_window(label)) {
        (void)w->unminimize();
        (void)w->set_focus();
      }
    });

    GtkWindow* window = new_top_level_window(spec);
    gtk_container_add(GTK_CONTAINER(window), build_window_chrome(view));
    add_browser_essentials(*app_, view);

    auto native = std::make_unique<GtkNativeWindow>(spec.label, window, view);
    if (app_->config().with_global_bridge) connect_bridge(*app_, ucm.get(), spec.label);
    wire_window_signals(window, view, native.get(), spec.label);
    timeline::mark("view made");

    // The load starts the engine's web process (and its sandbox); the window's bars are built,
    // and the window is mapped and drawn for the first time, while that process starts.
    webkit_web_view_load_uri(view, spec.url.c_str());
    timeline::mark("load asked for");
    add_browser_bars(*app_, view);
    gtk_widget_show_all(GTK_WIDGET(window));
    timeline::mark("window shown");
    return std::unique_ptr<NativeWindow>(std::move(native));
  }

  void destroy_window(NativeWindow& window) override {
    gtk_widget_destroy(GTK_WIDGET(static_cast<GtkNativeWindow&>(window).gtk_window()));
  }

 private:
  // A window's content manager: the bridge's relay first, then every document-start script in
  // order, each in every frame.
  GObjectPtr<WebKitUserContentManager> new_content_manager(const std::vector<InitScript>& scripts) const {
    auto ucm = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    if (app_->config().with_global_bridge) install_bridge_relay(ucm.get());
    for (const auto& s : scripts) {
      // Every script reaches child frames too, whatever its main-frame-only flag says: the
      // engine of the other platform behaves that way and pages are written against it.
      auto script =
          UserScriptPtr::adopt(webkit_user_script_new(s.source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
      webkit_user_content_manager_add_script(ucm.get(), script.get());
    }
    return ucm;
  }

  // The signals that tie a window to the application: the user's input, the page's own
  // window.close() and the window's end.
  void wire_window_signals(GtkWindow* window, WebKitWebView* view, GtkNativeWindow* native,
                           const std::string& label) const {
    WindowLink& link = kWindowLink.emplace(window, app_, label, native);
    // Clicks and key presses of the user (never a page's synthetic events, which do not pass
    // through here); the view takes buttons before its window, the window keys before its view.
    auto note_input = +[](GtkWidget*, GdkEvent* event, gpointer app) -> gboolean {
      if (!event->any.send_event) static_cast<App*>(app)->note_user_input();
      return FALSE;
    };
    g_signal_connect(view, "button-press-event", G_CALLBACK(note_input), app_);
    g_signal_connect(window, "key-press-event", G_CALLBACK(note_input), app_);
    // The page's own window.close() destroys the window.
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer w) { gtk_widget_destroy(GTK_WIDGET(w)); }),
                     window);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       auto* l = static_cast<WindowLink*>(data);
                       l->native->mark_destroyed();
                       l->app->window_destroyed(l->label);
                     }),
                     &link);
  }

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
