// Desktop notifications: the application's own (a download saved while the window was in the
// background) and the page's, once the user allowed them, through the freedesktop notification
// service on the session bus. Clicking one brings the view's window to the front.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "deskview/app.hpp"

namespace deskview::gtk {

// How to bring the window of `view` to the front, restored if it was minimised. The backend
// sets it when it builds the window.
void set_window_raiser(WebKitWebView* view, std::function<void()> raise);

// Shows the application's own notification; a click brings the window of `view` to the front.
void notify_desktop(App& app, WebKitWebView* view, const std::string& title, const std::string& body);

// Sends the page's notifications of `view` to the desktop. A click raises the window and runs
// the page's onclick; the page's close() closes the desktop's notification.
void forward_page_notifications(App& app, WebKitWebView* view);

}  // namespace deskview::gtk
