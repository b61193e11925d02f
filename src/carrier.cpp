/*
 * Builds the carrier assignment, falling back to an empty JSON string when the stylesheet cannot
 * be written.
 */
#include "carrier.hpp"

#include "deskview/json.hpp"

namespace quillon {

std::string compose_carrier_script(std::string_view stylesheet) {
  auto json = deskview::json::write_string(stylesheet);
  return "window.__KVX_CSS = " + (json ? *json : std::string("\"\"")) + ";";
}

}  // namespace quillon
