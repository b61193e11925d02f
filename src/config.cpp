#include "config.hpp"

#include "app_icon.hpp"
#include "build_settings.hpp"
#include "deskview/default_icon.hpp"
#include "deskview/url.hpp"
#include "grants.hpp"
#include "start_page.hpp"
#include "start_page_compression.hpp"

namespace quillon {

deskview::Result<deskview::Config> build_config() {
  deskview::Config config;
  // The one parse of the site's address: everything that needs the site's origin reads it here.
  auto site = deskview::parse_origin(settings::kSiteUrl);
  if (!site) return site.error();
  config.site_origin = *site;
  config.product_name = kProductName;
  // Windows without an icon of their own take the application icon; when it cannot be loaded
  // they get none.
  if (auto icon = deskview::load_default_icon(embedded::app_icon)) config.default_icon = std::move(icon).value();
  config.version = settings::kVersion;
  if (auto v = deskview::parse_semver(config.version); !v) return v.error();
  config.identifier = settings::kIdentifier;
  config.with_global_bridge = true;
  config.grants = build_grants(*site);
  config.assets.add("/index.html",
                    {reinterpret_cast<const std::uint8_t*>(embedded::start_page.data()), embedded::start_page.size()},
                    embedded::start_page_compression);
  return config;
}

}  // namespace quillon
