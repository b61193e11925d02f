// The configuration record an application is built from.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "deskview/assets.hpp"
#include "deskview/command.hpp"
#include "deskview/url.hpp"
#include "deskview/window.hpp"

namespace deskview {

class App;

struct SemVer {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::string pre, build;
  std::string to_string() const;
};

Result<SemVer> parse_semver(std::string_view text);

// The application identifier names the per-user data folder and the single-instance objects, so
// it must be one safe file name everywhere: a reverse-domain name of lower-case DNS labels
// (letters, digits, inner hyphens) ending in ".desktop", such as "app.example.desktop". The
// builder refuses a configuration whose identifier is not; what is built from it may rely on it.
Result<void> check_identifier(std::string_view identifier);

struct PackageInfo {
  std::string name;
  SemVer version;
};

struct Config {
  std::string product_name;
  std::string version;     // semantic version text
  std::string identifier;  // reverse-domain application identifier (check_identifier)
  // The remote site's origin. A window away from it shows where it is.
  // Its documents, the top document and frames of the same origin, may save downloads and ask for
  // permissions (notifications, location, camera and microphone); requests of every other
  // document are refused, and with none set, all are.
  std::optional<Origin> site_origin;
  std::vector<WindowSpec> windows;  // declared windows, opened when the loop starts
  bool with_global_bridge = true;   // page bridge injection
  std::optional<std::string> csp;   // content security policy; none when unset
  Grants grants;                    // who may call which page-bridge operation
  AssetTable assets;
  std::optional<Icon> default_icon;
  // Shows a saved download in the file manager. Called on the main thread; without it the
  // download bar offers no "Show in folder".
  std::function<void(App& app, const std::string& path)> reveal_file;
  // The engine's stand-in cameras and microphones instead of the real ones (for tests).
  bool mock_capture_devices = false;
};

}  // namespace deskview
