#include "offsite.hpp"

#include "deskview/url.hpp"

namespace deskview::browsing {

std::optional<OffsitePlace> offsite_place(std::string_view site_origin, std::string_view uri) {
  if (site_origin.empty()) return std::nullopt;
  auto url = parse_url(uri);
  if (!url || (url->scheme != "http" && url->scheme != "https")) return std::nullopt;
  auto site = parse_url(site_origin);
  if (site && site->origin() == url->origin()) return std::nullopt;
  OffsitePlace place;
  place.host = url->host;
  if (url->port) place.host += ":" + std::to_string(*url->port);
  place.secure = url->scheme == "https";
  return place;
}

bool on_site(std::string_view site_origin, std::string_view uri) {
  if (site_origin.empty()) return false;
  auto url = parse_url(uri);
  auto site = parse_url(site_origin);
  return url && site && url->origin() != "null" && url->origin() == site->origin();
}

}  // namespace deskview::browsing
