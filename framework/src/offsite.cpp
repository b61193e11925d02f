#include "offsite.hpp"

namespace deskview::browsing {

std::optional<OffsitePlace> offsite_place(const std::optional<Origin>& site_origin, std::string_view uri) {
  if (!site_origin) return std::nullopt;
  auto url = parse_url(uri);
  if (!url || (url->scheme != "http" && url->scheme != "https")) return std::nullopt;
  if (url->tuple_origin() == site_origin) return std::nullopt;
  OffsitePlace place;
  place.host = url->host;
  if (url->port) place.host += ":" + std::to_string(*url->port);
  place.secure = url->scheme == "https";
  return place;
}

bool on_site(const std::optional<Origin>& site_origin, std::string_view uri) {
  if (!site_origin) return false;
  auto url = parse_url(uri);
  return url && url->tuple_origin() == site_origin;
}

}  // namespace deskview::browsing
