// What a browser window gives its user around the page: reload, history and stop keys and mouse
// buttons, a find bar, printing, the page's script dialogs, a page for a site that cannot be reached, and a bar that
// shows when the window has left the site. Each part lives in a file of its own.
#pragma once

#include <webkit2/webkit2.h>

#include "deskview/app.hpp"
#include "deskview/platform/glib.hpp"
#include "window_chrome.hpp"

namespace deskview::gtk {

using platform::GCharPtr;
using platform::GErrorSlot;
using platform::GObjectPtr;

// Sets the process's locale from the desktop's and binds the framework's message catalogs. Called
// once, before GTK starts.
void setup_translations();

// Gives the engine the user's interface languages (navigator.language, Accept-Language).
void apply_user_languages(WebKitWebContext* context);

// Pages that declare no encoding: UTF-8 when they are, otherwise the legacy encoding of the
// user's language (browsing::legacy_encoding).
void apply_legacy_encoding(WebKitWebView* view);

// Adds the parts to a view that already sits in its window's chrome, all but the bars: what the
// view's first document needs is in place before its load starts.
void add_browser_essentials(App& app, WebKitWebView* view);

// Adds the off-site bar and the find bar above the view. Their widgets (and the icon theme that
// the find bar's buttons load) are nothing the first document waits for, so they may be built
// once the load is under way.
void add_browser_bars(App& app, WebKitWebView* view);

// ---- the parts, for each other ----

void add_browser_keys(App& app, WebKitWebView* view);

void add_find_bar(WebKitWebView* view);
// Shows the find bar with its query selected, or focuses it again.
void open_find_bar(WebKitWebView* view);
// Moves to the next or previous match; opens the bar when it is closed.
void find_again(WebKitWebView* view, bool backwards);

// Keeps fields selectable in every document, whatever the page's styles say.
void add_field_selection(WebKitWebView* view);
// While find searches the page shows selections, so that find can mark its current match; a press
// in the page and the closing of the bar take that off again.
void show_find_marks(WebKitWebView* view);
void hide_find_marks(WebKitWebView* view);

void add_printing(App& app, WebKitWebView* view);
// Opens the print dialog for the view's page. Does nothing while a print dialog is open.
void print_page(WebKitWebView* view);

// The page's alert(), prompt() and confirm(): the engine's dialog for the site's own documents
// alone, and not one after another without end (script_dialogs.cpp).
void add_script_dialogs(App& app, WebKitWebView* view);

void add_unreachable_page(App& app, WebKitWebView* view);

void add_offsite_bar(App& app, WebKitWebView* view);

// Puts a bar, hidden, below the bars already above the view; it is shown and hidden by itself
// from then on, never by the window's showing.
void add_bar_above_view(WindowChrome& chrome, GtkWidget* bar);

// Debug messages of these parts go to this log domain (G_MESSAGES_DEBUG=deskview shows them).
inline constexpr char kLogDomain[] = "deskview";

}  // namespace deskview::gtk
