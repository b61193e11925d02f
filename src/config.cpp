#include "config.hpp"

#include "app_icon.hpp"
#include "build_settings.hpp"
#include "deskview/default_icon.hpp"
#include "deskview/url.hpp"
#include "permissions.hpp"
#include "start_page.hpp"
#include "start_page_compression.hpp"

namespace quillon {

deskview::Result<deskview::Config> build_config() {
  deskview::Config config;
  const std::string dev_url = std::string(settings::kSiteUrl) + "/";
  auto parsed = deskview::parse_url(dev_url);
  if (!parsed) return deskview::Error{"invalid development address '" + dev_url + "': " + parsed.error().message};
  config.dev_url = parsed->href();
  config.product_name = kProductName;
  // Windows without an icon of their own take the application icon; when it cannot be loaded
  // they get none.
  if (auto icon = deskview::load_default_icon(embedded::app_icon)) config.default_icon = std::move(icon).value();
  config.version = settings::kVersion;
  if (auto v = deskview::parse_semver(config.version); !v) return v.error();
  config.identifier = settings::kIdentifier;
  config.frontend_dist = "../dist-shell";
  config.with_global_bridge = true;
  config.permissions = build_permissions(settings::kSiteUrl);
  config.site_origin = settings::kSiteUrl;
  config.assets.add("/index.html",
                    {reinterpret_cast<const std::uint8_t*>(embedded::start_page.data()), embedded::start_page.size()},
                    embedded::start_page_compression);
  return config;
}

}  // namespace quillon
