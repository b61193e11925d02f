// A top-level GTK window holding one WebKitGTK view, as the framework's NativeWindow.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge_gtk.hpp"
#include "deskview/platform/glib.hpp"
#include "deskview/window.hpp"

namespace deskview::gtk {

using platform::GObjectPtr;

// Answers the framework's window calls for one top-level window and its view. Once the window is
// destroyed (mark_destroyed), every call fails with "window is closed" or reads as nothing.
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
    const guint32 launch_time = std::exchange(launch_time_, 0);
    if (!gtk_widget_get_visible(GTK_WIDGET(window_.get())) || minimized) return {};
    if (gtk_window_is_active(window_.get())) return {};
    gtk_window_present_with_time(window_.get(), launch_time ? launch_time : user_time());
    gtk_widget_grab_focus(GTK_WIDGET(view_.get()));
    return {};
  }

  // On X11 GTK completes the launch's startup notification (at once when the window is mapped,
  // otherwise when it maps) and gives the window the launch's time as its user time; on Wayland
  // it activates the window with the launch's activation token.
  Result<void> take_startup_id(const std::string& startup_id) override {
    if (!alive()) return Error{"window is closed"};
    gtk_window_set_startup_id(window_.get(), startup_id.c_str());
    launch_time_ = launch_time_of(startup_id);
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
    if (alive()) deliver_bridge_event(view_.get(), json_text);
  }

  GtkWindow* gtk_window() const { return window_.get(); }
  void mark_destroyed() { destroyed_ = true; }

 private:
  bool alive() const { return !destroyed_; }
  // A timestamp for activation requests. Outside an input event (a hand-over from a second
  // launch arrives on a socket) GTK has none, and window managers that prevent focus stealing
  // ignore requests without one; the X server's current time stands in for it.
  guint32 user_time() const;
  // The X server time a startup id carries at its end ("..._TIME<time>"), 0 when none.
  static guint32 launch_time_of(const std::string& startup_id);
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
  guint32 launch_time_ = 0;  // of the launch whose startup id the window took last, until set_focus
};

// A new top-level window as `spec` describes it: title, size, minimum size, resizability and
// centring. The caller adds its content and shows it.
GtkWindow* new_top_level_window(const WindowSpec& spec);

}  // namespace deskview::gtk
