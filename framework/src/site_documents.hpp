// Who asked: the rule for requests the engine does not tie to a frame. A page's permission
// request, its print() and its script dialogs (alert, prompt) reach the window with the view they
// came from and nothing more, on both backends. Such a request is the site's only when nothing
// but the site's documents can have made it.
#pragma once

#include <optional>
#include <string_view>

#include "deskview/url.hpp"

namespace deskview::site_documents {

// Whether a request that names no frame was asked by the site: the view's committed top document
// (`top_document`, its address) is the site's, and no frame of another origin has loaded in that
// document (`foreign_frames`). False without a site origin. Judged the same way as the top
// document of downloads::may_download.
bool asked_by_site(std::string_view top_document, bool foreign_frames, const std::optional<Origin>& site_origin);

}  // namespace deskview::site_documents
