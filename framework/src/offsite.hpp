// Whether a window's top document has left the site, and what the off-site bar says about it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "deskview/url.hpp"

namespace deskview::browsing {

struct OffsitePlace {
  std::string host;  // the host, with its port when it has one
  bool secure = false;  // https
};

// Where `uri` is when it is a web address off the site whose origin is `site_origin`; nothing when
// it is on the site, when the site origin is not set, or when it is no web address at all (a
// blank or local document).
std::optional<OffsitePlace> offsite_place(const std::optional<Origin>& site_origin, std::string_view uri);

// Whether `uri` is on the site whose origin is `site_origin`.
bool on_site(const std::optional<Origin>& site_origin, std::string_view uri);

}  // namespace deskview::browsing
