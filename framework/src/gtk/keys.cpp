// Browser keys and mouse buttons. A key goes to the page first: the engine hands back the keys
// the page left alone, and they reach the window's handler below after the view has passed on
// them. Keys typed into the window's own bars reach the same handler.
#include <gtk/gtk.h>

#include <string>
#include <string_view>

#include "../browser_keys.hpp"
#include "browser_essentials.hpp"
#include "deskview/platform/glib.hpp"
#include "history_keys_js.hpp"
#include "toolkit_owners.hpp"

namespace deskview::gtk {
namespace {

constexpr char kHistoryKeyWorld[] = "deskview-history-keys";
constexpr char kHistoryKeyHandler[] = "deskviewHistoryKey";

browsing::Key key_of(guint keyval) {
  using browsing::Key;
  switch (gdk_keyval_to_lower(keyval)) {
    case GDK_KEY_F3: return Key::F3;
    case GDK_KEY_F5: return Key::F5;
    case GDK_KEY_r: return Key::R;
    case GDK_KEY_f: return Key::F;
    case GDK_KEY_p: return Key::P;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left: return Key::Left;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right: return Key::Right;
    case GDK_KEY_Escape: return Key::Escape;
    case GDK_KEY_Back: return Key::BrowserBack;
    case GDK_KEY_Forward: return Key::BrowserForward;
    case GDK_KEY_Refresh:
    case GDK_KEY_Reload: return Key::BrowserRefresh;
    case GDK_KEY_Stop: return Key::BrowserStop;
    default: return Key::Other;
  }
}

browsing::Modifiers modifiers_of(guint state) {
  browsing::Modifiers m;
  m.ctrl = state & GDK_CONTROL_MASK;
  m.shift = state & GDK_SHIFT_MASK;
  m.alt = state & GDK_MOD1_MASK;
  m.meta = state & (GDK_SUPER_MASK | GDK_HYPER_MASK);
  return m;
}

// Records an action the window took for a key or button, for the debug messages.
void note(const char* action) { g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "browser action: %s", action); }

// Runs an action; false when it does nothing here, so that the key goes on.
bool run(WebKitWebView* view, browsing::Action action) {
  using browsing::Action;
  switch (action) {
    case Action::Reload:
      note("reload");
      webkit_web_view_reload(view);
      return true;
    case Action::ReloadBypassingCache:
      note("reload past the cache");
      webkit_web_view_reload_bypass_cache(view);
      return true;
    case Action::Back:
      note("back");
      if (webkit_web_view_can_go_back(view)) webkit_web_view_go_back(view);
      return true;
    case Action::Forward:
      note("forward");
      if (webkit_web_view_can_go_forward(view)) webkit_web_view_go_forward(view);
      return true;
    case Action::Stop:
      // Escape stops a load; otherwise it is no browser key.
      if (!webkit_web_view_is_loading(view)) return false;
      webkit_web_view_stop_loading(view);
      return true;
    case Action::Find: open_find_bar(view); return true;
    case Action::FindNext:
    case Action::FindPrevious: find_again(view, action == Action::FindPrevious); return true;
    case Action::Print: print_page(view); return true;
    case Action::None: break;
  }
  return false;
}

gboolean on_unhandled_key(GtkWidget* window, GdkEventKey* event, gpointer view) {
  if (event->type != GDK_KEY_PRESS) return FALSE;
  // Keys of the window's own bars: F6 walks through them and the page, Escape closes the one
  // that has the focus.
  if (event->keyval == GDK_KEY_F6 && !(event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)))
    return cycle_bar_focus(WEBKIT_WEB_VIEW(view), event->state & GDK_SHIFT_MASK) ? TRUE : FALSE;
  if (event->keyval == GDK_KEY_Escape && close_focused_bar(WEBKIT_WEB_VIEW(view))) return TRUE;
  const browsing::Key key = key_of(event->keyval);
  // Alt+Left and Alt+Right typed into the page are the history-key script's (below).
  if ((key == browsing::Key::Left || key == browsing::Key::Right) &&
      gtk_window_get_focus(GTK_WINDOW(window)) == GTK_WIDGET(view)) {
    return FALSE;
  }
  return run(WEBKIT_WEB_VIEW(view), browsing::key_action(key, modifiers_of(event->state))) ? TRUE : FALSE;
}

gboolean on_button_release(GtkWidget* widget, GdkEventButton* event, gpointer) {
  // The page gets the button too; the engine says nothing of what the page did with it.
  run(WEBKIT_WEB_VIEW(widget), browsing::mouse_button_action(event->button));
  return FALSE;
}

void on_history_key(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer view) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  GCharPtr text(jsc_value_to_string(value));
  const std::string_view direction = text ? text.get() : "";
  if (direction == "back")
    run(WEBKIT_WEB_VIEW(view), browsing::Action::Back);
  else if (direction == "forward")
    run(WEBKIT_WEB_VIEW(view), browsing::Action::Forward);
}

}  // namespace

void add_browser_keys(App&, WebKitWebView* view) {
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (GTK_IS_WINDOW(window))
    g_signal_connect_object(window, "key-press-event", G_CALLBACK(on_unhandled_key), view, G_CONNECT_AFTER);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_button_release), nullptr);

  // The engine keeps arrow keys whether the page took them or not; a script in a world of its
  // own tells when the page left Alt+Left or Alt+Right alone.
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
  std::string source(embedded::history_keys_js);
  constexpr std::string_view kKeysName = "@DESKVIEW_PAGE_KEPT_KEYS@";
  source.replace(source.find(kKeysName), kKeysName.size(), browsing::page_kept_keys_json());
  auto script = UserScriptPtr::adopt(webkit_user_script_new_for_world(
      source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      kHistoryKeyWorld, nullptr, nullptr));
  webkit_user_content_manager_add_script(ucm, script.get());
  webkit_user_content_manager_register_script_message_handler_in_world(ucm, kHistoryKeyHandler, kHistoryKeyWorld);
  g_signal_connect_object(ucm, (std::string("script-message-received::") + kHistoryKeyHandler).c_str(),
                          G_CALLBACK(on_history_key), view, GConnectFlags(0));
}

}  // namespace deskview::gtk
