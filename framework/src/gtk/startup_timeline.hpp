// The start-up timeline in the backend's debug output (G_MESSAGES_DEBUG=deskview): the steps the
// framework marks (deskview/timeline.hpp) and those only the engine can tell, up to the first
// page's DOMContentLoaded.
#pragma once

#include <webkit2/webkit2.h>

namespace deskview::gtk {

// Sends the timeline's steps, those marked so far first, to the debug output. Nothing is written
// while that output is off.
void write_timeline_to_debug_output();

// Marks the first load of the first view: the request on its way, the first response, and the
// DOMContentLoaded of its document (through a script in a world of its own, added to `content`).
// Only while the debug output is on: the script costs the page a little.
void watch_first_load(WebKitWebView* view, WebKitUserContentManager* content);

}  // namespace deskview::gtk
