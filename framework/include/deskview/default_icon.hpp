// The application icon that every window without an icon of its own takes.
#pragma once

#include <string_view>

#include "deskview/result.hpp"
#include "deskview/window.hpp"

namespace deskview {

// Loads the application icon as RGBA pixels.
// Windows: the executable's icon group 32512 at the system's large-icon size (SM_CXICON by
// SM_CYICON, 32 where a metric is 0 or less); `image` is not used.
// Linux: `image`, the application's icon as deskview_embed_icon() embeds it (decoded at build
// time: width and height as 32-bit little-endian numbers, then the pixels). Fails on an empty,
// truncated or inconsistent image.
Result<Icon> load_default_icon(std::string_view image);

}  // namespace deskview
