#include "config.hpp"

#include "build_settings.hpp"
#include "deskview/url.hpp"

namespace quillon {

deskview::Result<deskview::Config> build_config() {
  deskview::Config config;
  const std::string dev_url = std::string(settings::kSiteUrl) + "/";
  auto parsed = deskview::parse_url(dev_url);
  if (!parsed) return deskview::Error{"invalid development address '" + dev_url + "': " + parsed.error().message};
  config.dev_url = parsed->href();
  config.product_name = kProductName;
  config.version = settings::kVersion;
  if (auto v = deskview::parse_semver(config.version); !v) return v.error();
  config.identifier = settings::kIdentifier;
  config.frontend_dist = "../dist-shell";
  config.with_global_bridge = true;
  return config;
}

}  // namespace quillon
