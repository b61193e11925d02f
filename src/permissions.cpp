/*
 * Builds the permission grants for the main window. The local start page gets the framework's
 * built-in operations plus opening a URL and revealing an item in its folder. Pages from the given
 * remote site get only URL opening. The opener plug-in is limited to mailto, tel, http and https
 * URLs.
 */
#include "permissions.hpp"

#include <memory>

#include "config.hpp"
#include "opener/opener.hpp"

namespace quillon {
namespace {

// The opener's operations the start page may call; open_path is granted to no document.
constexpr const char* kMainWindowOpenerOperations[] = {"opener.open_url", "opener.reveal_item_in_dir"};

}  // namespace

const std::vector<std::string>& main_window_operations() {
  // Built once on the first call and kept for the program's life, so every caller shares one list.
  static const std::vector<std::string> operations = [] {
    std::vector<std::string> out = deskview::builtin_operations();
    out.insert(out.end(), std::begin(kMainWindowOpenerOperations), std::end(kMainWindowOpenerOperations));
    return out;
  }();
  return operations;
}

deskview::Permissions build_permissions(const deskview::Origin& site_origin) {
  using deskview::Grant;
  deskview::Permissions permissions;

  Grant main_window;
  main_window.windows = {kMainWindowLabel};
  main_window.origin = Grant::Origin::Local;
  main_window.commands = main_window_operations();
  permissions.grants.push_back(std::move(main_window));

  Grant site;
  site.windows = {kMainWindowLabel};
  // The same window under a remote origin: this grant applies only while it shows the given site.
  site.origin = Grant::Origin::Remote;
  site.remote_origin = site_origin;
  site.commands = {"opener.open_url"};
  permissions.grants.push_back(std::move(site));

  auto scope = std::make_shared<opener::Scope>();
  for (const char* url : {"mailto:*", "tel:*", "http://*", "https://*"}) scope->allow.push_back({url, {}});
  permissions.scopes[opener::kPluginName] = std::move(scope);
  return permissions;
}

}  // namespace quillon
