// The configuration record an application is built from.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "deskview/assets.hpp"
#include "deskview/command.hpp"
#include "deskview/json.hpp"
#include "deskview/window.hpp"

namespace deskview {

struct SemVer {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::string pre, build;
  std::string to_string() const;
};

Result<SemVer> parse_semver(std::string_view text);

struct PackageInfo {
  std::string name;
  SemVer version;
};

struct Config {
  std::string product_name;
  std::string version;             // semantic version text
  std::string identifier;          // reverse-domain application identifier
  std::string dev_url;             // development address, parsed at build
  std::string site_origin;         // the remote site's origin; a window away from it shows where it is
  std::string frontend_dist;       // start-page folder the assets came from
  std::vector<WindowSpec> windows; // declared windows, opened when the loop starts
  bool with_global_bridge = true;  // page bridge injection
  std::optional<std::string> csp;  // content security policy; none when unset
  bool freeze_prototype = false;
  std::map<std::string, json::Value> plugin_settings;
  Permissions permissions;
  AssetTable assets;
  std::optional<Icon> default_icon;
};

}  // namespace deskview
