// How the GTK backend sets up the engine for a view: the web context (data folder, cookies,
// sandbox, TLS), the view's construct-time policies and colour scheme, and the view's settings
// and request handlers.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "deskview/app.hpp"
#include "deskview/platform/glib.hpp"

namespace deskview::gtk {

// The backend uses the platform layer's owners under their own names.
using platform::GBytesPtr;
using platform::GCharPtr;
using platform::GErrorPtr;
using platform::GErrorSlot;
using platform::GObjectPtr;
using platform::GVariantPtr;

// The root of the per-user data folder named after the application identifier, or nothing when
// there is none to be had. Files the backend keeps for the user (remembered answers, print
// settings) go there.
std::optional<std::string> data_folder_root(const App& app);

// The application icon the application gave, or null when it gave none.
GObjectPtr<GdkPixbuf> default_icon_pixbuf(const App& app);

// Creates the web context shared by the application's views, keeping its data in the per-user
// data folder named after the application identifier. Fails when that folder cannot be created.
Result<GObjectPtr<WebKitWebContext>> create_web_context(App& app);

// Settles which session bus this process uses, on the main thread, before any other thread may
// use it, and returns the connection for the caller to hold for the life of the process (null
// when there is none to be had, or when the environment names one, which a later user connects
// to without starting anything).
//
// Without a configured address, the first use of the session bus launches a bus (GLib runs the
// auto-launch helper and waits for its output), and every user after the last connection is
// dropped launches again. GLib makes that helper's output pipes inheritable, and the engine
// starts its processes with the descriptors it has: a launch on another thread (the colour
// scheme reader, or the settings client's worker that the reader starts) at the moment the
// engine starts its network process leaves the pipe open in that process for good. The launch
// then never ends, GLib's bus lock stays taken, and the main thread waits for it for ever the
// next time anything asks for the bus. Holding the one connection settled here means no launch
// ever runs on another thread.
GObjectPtr<GDBusConnection> settle_session_bus();

// Starts reading the desktop's colour scheme (the settings portal, else GSettings) on a thread
// of its own, so that a slow portal overlaps the display and engine start-up instead of
// following them. The first view waits for the answer.
void start_reading_desktop_appearance();

// Creates a view on `context` with the policies that can only be given at construction, after
// taking the colour scheme from the desktop. The caller adds it to its window.
GObjectPtr<WebKitWebView> create_web_view(App& app, WebKitWebContext* context, WebKitUserContentManager* content);

// Applies the view settings and connects the view's request handlers (new windows, navigation
// policy, gestures, web-process crashes). Called once per view, before it loads anything.
void configure_web_view(App& app, WebKitWebView* view);

}  // namespace deskview::gtk
