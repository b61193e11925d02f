// Downloads on Linux: which documents may start one, where it is saved, and the bar at the foot
// of the window that shows it. The rules are portable (../downloads.hpp); this part drives the
// engine's download objects and the file system.
#pragma once

#include <webkit2/webkit2.h>

#include "deskview/app.hpp"

namespace deskview::gtk {

// Sets downloads up for the application's web context: removes temporaries that a killed run
// left in the download folder (unless another running instance holds that folder), then judges,
// saves and shows every download the engine starts.
void install_downloads(App& app, WebKitWebContext* context);

// Per view: refuses responses that would become downloads unless the site's own documents asked
// for them, and keeps track of the documents the view shows. Called once per view.
void watch_view_downloads(App& app, WebKitWebView* view);

}  // namespace deskview::gtk
