#include "permissions.hpp"

#include "config.hpp"

namespace quillon {

const std::vector<std::string>& main_window_operations() {
  static const std::vector<std::string> operations = {
      // application
      "app.bundle_type", "app.identifier", "app.name", "app.version", "app.framework_version",
      "app.supports_multiple_windows", "app.register_listener", "app.remove_listener",
      // events
      "event.emit", "event.emit_to", "event.listen", "event.unlisten",
      // images
      "image.new", "image.from_bytes", "image.from_path", "image.rgba", "image.size",
      // menus
      "menu.new", "menu.append", "menu.prepend", "menu.insert", "menu.remove", "menu.remove_at", "menu.items",
      "menu.get", "menu.popup", "menu.create_default", "menu.set_as_app_menu", "menu.set_as_window_menu",
      "menu.text", "menu.set_text", "menu.is_enabled", "menu.set_enabled", "menu.set_accelerator",
      "menu.set_as_windows_menu", "menu.set_as_help_menu", "menu.is_checked", "menu.set_checked",
      "menu.set_icon",
      // opener
      "opener.open_url", "opener.reveal_item_in_dir",
      // paths
      "path.resolve_directory", "path.resolve", "path.normalize", "path.join", "path.dirname", "path.extname",
      "path.basename", "path.is_absolute",
      // resources
      "resources.close",
      // tray
      "tray.new", "tray.get_by_id", "tray.remove_by_id", "tray.set_icon", "tray.set_menu", "tray.set_tooltip",
      "tray.set_title", "tray.set_visible", "tray.set_temp_dir_path", "tray.set_icon_as_template",
      "tray.set_icon_with_as_template", "tray.set_show_menu_on_left_click",
      // web views
      "webview.get_all", "webview.position", "webview.size", "webview.toggle_devtools",
      // windows
      "window.get_all", "window.scale_factor", "window.inner_position", "window.outer_position",
      "window.inner_size", "window.outer_size", "window.is_fullscreen", "window.is_minimized",
      "window.is_maximized", "window.is_focused", "window.is_decorated", "window.is_resizable",
      "window.is_maximizable", "window.is_minimizable", "window.is_closable", "window.is_visible",
      "window.is_enabled", "window.title", "window.current_monitor", "window.primary_monitor",
      "window.monitor_from_point", "window.available_monitors", "window.cursor_position", "window.theme",
      "window.is_always_on_top", "window.activity_name", "window.scene_identifier", "window.toggle_maximize",
  };
  return operations;
}

deskview::Permissions build_permissions(std::string_view site_origin) {
  using deskview::Grant;
  deskview::Permissions permissions;

  Grant main_window;
  main_window.windows = {kMainWindowLabel};
  main_window.origin = Grant::Origin::Local;
  main_window.commands = main_window_operations();
  permissions.grants.push_back(std::move(main_window));

  Grant site;
  site.windows = {kMainWindowLabel};
  site.origin = Grant::Origin::Remote;
  site.remote_origin = std::string(site_origin);
  site.commands = {"opener.open_url"};
  permissions.grants.push_back(std::move(site));

  namespace json = deskview::json;
  json::Array allow;
  for (const char* url : {"mailto:*", "tel:*", "http://*", "https://*"}) allow.emplace_back(json::Object{{"url", url}});
  permissions.scopes["opener"] = json::Object{{"allow", std::move(allow)}, {"deny", json::Array{}}};
  return permissions;
}

}  // namespace quillon
