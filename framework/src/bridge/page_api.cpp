/*
 * Returns the embedded bridge script as a view of the compiled-in text.
 */
#include "page_api.hpp"

#include "bridge_js.hpp"

namespace deskview {

std::string_view page_api_script() { return embedded::bridge_js; }

}  // namespace deskview
