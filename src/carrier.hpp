// The carrier script: the lock stylesheet stored in a page global for the lock script.
#pragma once

#include <string>
#include <string_view>

namespace quillon {

// "window.__KVX_CSS = " + the stylesheet as a JSON string + ";", on one line. When the text
// cannot be written as JSON the global gets the empty string instead.
std::string compose_carrier_script(std::string_view stylesheet);

}  // namespace quillon
