// The page's permission requests on Linux: notifications, location, camera and microphone. The
// site's own documents get a prompt in the window whose answer is remembered per origin and kind
// (../permission_store.hpp); every other document is refused without one.
#pragma once

#include <webkit2/webkit2.h>

#include "deskview/app.hpp"

namespace deskview::gtk {

// Loads the remembered answers for the application's web context and hands the engine those for
// notifications. Called once, when the context is created.
void install_permissions(App& app, WebKitWebContext* context);

// Per view: prompts for requests, answers the page's Permissions API from the remembered answers,
// and turns on the engine's media streams, which only the prompt lets a page use.
void watch_view_permissions(App& app, WebKitWebView* view);

}  // namespace deskview::gtk
