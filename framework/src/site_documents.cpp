/*
 * True only with a site origin, no foreign frame, and a top document of that origin.
 */
#include "site_documents.hpp"

namespace deskview::site_documents {

bool asked_by_site(std::string_view top_document, bool foreign_frames, const std::optional<Origin>& site_origin) {
  return site_origin && !foreign_frames && url_belongs_to(top_document, site_origin);
}

}  // namespace deskview::site_documents
