// Icons between Win32 and the framework's RGBA form.
#pragma once

#include <windows.h>

#include "deskview/result.hpp"
#include "deskview/window.hpp"
#include "deskview/platform/win32.hpp"

namespace deskview::win32 {

// The resource number of the application's icon group (IDI_APPLICATION).
inline constexpr WORD kAppIconGroup = 32512;

// The large-icon edge for a system metric: the metric, or 32 where it is 0 or less.
int large_icon_size(int metric);

// The application's icon group of `module` at the system's small-icon size (the group's 16-pixel
// image at 100 %), for title bars and the taskbar; null when the module has no such group.
platform::UniqueIcon load_small_app_icon(HMODULE module);

// An icon group of `module` at cx by cy pixels, as RGBA.
Result<Icon> load_icon_group(HMODULE module, WORD id, int cx, int cy);
// The pixels of an icon, 8-bit RGBA, straight alpha.
Result<Icon> icon_to_rgba(HICON icon);
// A 32-bit icon made from RGBA pixels.
Result<platform::UniqueIcon> icon_from_rgba(const Icon& icon);

}  // namespace deskview::win32
