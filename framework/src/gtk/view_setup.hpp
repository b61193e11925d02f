// How the GTK backend sets up the engine for a view: the web context (data folder, cookies,
// sandbox, the local scheme) and the view's settings and request handlers.
#pragma once

#include <webkit2/webkit2.h>

#include "deskview/app.hpp"
#include "gobject_ptr.hpp"

namespace deskview::gtk {

// Creates the web context shared by the application's views. Fails when the per-user data
// folder cannot be created.
Result<GObjectPtr<WebKitWebContext>> create_web_context(App& app);

// Applies the view settings and connects the view's request handlers (new windows, navigation
// policy, gestures). Called once per view, before it loads anything.
void configure_web_view(App& app, WebKitWebView* view);

}  // namespace deskview::gtk
