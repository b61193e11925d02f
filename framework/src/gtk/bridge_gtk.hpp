// The page bridge's GTK side: the relay in an isolated script world of every frame, the native
// handler of its messages, and the delivery of events to the page.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "deskview/app.hpp"

namespace deskview::gtk {

// Adds the relay to a window's content manager and registers the bridge's message handler in
// the relay's world. The relay goes in before any other script, so that it listens before a
// page script can call.
void install_bridge_relay(WebKitUserContentManager* manager);

// Hands the window's bridge messages to the application; `label` names the window and its view.
void connect_bridge(App& app, WebKitUserContentManager* manager, std::string label);

// Hands an event message (JSON text) to the relay of the view's top document.
void deliver_bridge_event(WebKitWebView* view, const std::string& json_text);

}  // namespace deskview::gtk
