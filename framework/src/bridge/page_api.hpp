// The framework's own page scripts, embedded at build time.
#pragma once

#include <string_view>

namespace deskview {

// Creates the page bridge's global API object in the page's world.
std::string_view page_api_script();

}  // namespace deskview
