/*
 * Builds the bridge grants for the main window: local documents get the built-in operations plus
 * two opener operations, the site's remote origin gets only opener.open_url, and the opener
 * plugin's scope allows the build's listed URL patterns.
 */
#include "grants.hpp"

#include <memory>

#include "build_settings.hpp"
#include "config.hpp"
#include "opener/opener.hpp"

namespace quillon {
namespace {

// The opener's operations the start page may call; open_path is granted to no document.
constexpr const char* kMainWindowOpenerOperations[] = {"opener.open_url", "opener.reveal_item_in_dir"};

}  // namespace

const std::vector<std::string>& main_window_operations() {
  // Built on the first call and reused afterwards, so the returned reference stays valid for the
  // rest of the program.
  static const std::vector<std::string> operations = [] {
    std::vector<std::string> out = deskview::builtin_operations();
    out.insert(out.end(), std::begin(kMainWindowOpenerOperations), std::end(kMainWindowOpenerOperations));
    return out;
  }();
  return operations;
}

deskview::Grants build_grants(const deskview::Origin& site_origin) {
  using deskview::Grant;
  deskview::Grants grants;

  Grant main_window;
  main_window.windows = {kMainWindowLabel};
  main_window.origin = Grant::Origin::Local;
  main_window.commands = main_window_operations();
  grants.list.push_back(std::move(main_window));

  Grant site;
  site.windows = {kMainWindowLabel};
  site.origin = Grant::Origin::Remote;
  site.remote_origin = site_origin;
  site.commands = {"opener.open_url"};
  grants.list.push_back(std::move(site));

  auto scope = std::make_shared<opener::Scope>();
  // Each allow entry takes one URL pattern from the build settings, with its second member
  // value-initialized.
  for (const char* url : settings::kOpenerScope) scope->allow.push_back({url, {}});
  grants.scopes[opener::kPluginName] = std::move(scope);
  return grants;
}

}  // namespace quillon
