#include "offsite.hpp"

namespace deskview::browsing {

std::optional<OffsitePlace> offsite_place(const std::optional<Origin>& site_origin, std::string_view uri) {
  if (!site_origin || uri.empty() || url_belongs_to(uri, site_origin)) return std::nullopt;
  OffsitePlace place;
  if (const auto origin = document_origin(uri)) {
    place.host = origin->host;
    if (origin->port) place.host += ":" + std::to_string(*origin->port);
    place.secure = origin->scheme == "https";
    return place;
  }
  // An opaque document (data:, about:blank, a blob: of no web origin) has no host to name: the
  // bar names the kind of address instead, and never calls it secure.
  if (auto url = parse_url(uri))
    place.host = url->scheme == "about" ? url->scheme + ":" + url->path : url->scheme + ":";
  return place;
}

}  // namespace deskview::browsing
