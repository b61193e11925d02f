// The application icon that every window without an icon of its own takes.
#pragma once

#include <string_view>

#include "deskview/result.hpp"
#include "deskview/window.hpp"

namespace deskview {

// Loads the application icon as RGBA pixels.
// Windows: the executable's icon group 32512 at the system's large-icon size (SM_CXICON by
// SM_CYICON, 32 where a metric is 0 or less); `png` is not used.
// Linux: `png`, the application's icon image embedded at build time, decoded.
Result<Icon> load_default_icon(std::string_view png);

}  // namespace deskview
