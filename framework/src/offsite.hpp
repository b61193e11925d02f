// Whether a window's top document has left the site, and what the off-site bar says about it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "deskview/url.hpp"

namespace deskview::browsing {

struct OffsitePlace {
  std::string host;     // the host, with its port when it has one; for an opaque document its kind ("data:")
  bool secure = false;  // https
};

// Where the top document at `uri` is when it is not the site's: every document off the site
// whose origin is `site_origin` -- another origin, a blob: address made elsewhere, and data: and
// about: documents, which belong to no site. Nothing when it is on the site (a blob: address the
// site made included), when the site origin is not set, or when there is no document yet (`uri`
// empty). The application's own local pages are for the backend to leave out.
std::optional<OffsitePlace> offsite_place(const std::optional<Origin>& site_origin, std::string_view uri);

}  // namespace deskview::browsing
