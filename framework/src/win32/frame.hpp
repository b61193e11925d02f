// The geometry of a top-level frame: logical sizes scaled by DPI, the frame added around the
// client area, and the position centred on a monitor.
#pragma once

#include <windows.h>

#include <optional>

#include "deskview/window.hpp"

namespace deskview::win32 {

// The styles of a decorated top-level frame; without the sizing border and the maximise box
// when it is not resizable.
DWORD frame_style(bool resizable);
DWORD frame_ex_style();

// Logical pixels to physical pixels at `dpi` (96 is a scale of 1).
int to_physical(double logical, UINT dpi);

// The outer size of a frame whose client area is `client` physical pixels.
SIZE outer_size_for_client(SIZE client, DWORD style, DWORD ex_style, UINT dpi);

// The smallest outer size of a frame whose client area must stay at least `min_inner` logical
// pixels at `dpi`: WM_GETMINMAXINFO's minimum tracking size.
SIZE min_track_size(LogicalSize min_inner, UINT dpi, DWORD style, DWORD ex_style);

// The frame rectangle whose client area measures `inner` logical pixels at `dpi`, centred on
// `monitor` with the frame and title bar taken into account.
RECT centred_frame(LogicalSize inner, UINT dpi, const RECT& monitor, DWORD style, DWORD ex_style);

// Where a new frame opens on a work area: the whole frame, title bar included, lies on it.
struct FramePlacement {
  RECT frame;      // the frame rectangle, centred on the work area
  bool maximized;  // even the minimum client area does not fit: the frame opens maximised
};

// A frame whose client area wants `inner` logical pixels and needs at least `min_inner`: that
// size where it fits; otherwise the largest client area that fits, never below the minimum;
// maximised where even the minimum does not fit (then `frame` is the work area itself, the
// place it restores to).
FramePlacement place_frame(LogicalSize inner, std::optional<LogicalSize> min_inner, UINT dpi, const RECT& work_area,
                           DWORD style, DWORD ex_style);

// The theme of the program's windows: dark when the user's colour mode for applications is dark
// and high contrast is off.
bool apps_use_dark_theme();

// The title bar drawn dark or light, where the system offers the choice.
void set_dark_title_bar(HWND frame, bool dark);

// The primary monitor's rectangle, its work area (without the taskbar and docked bars) and its
// DPI.
RECT primary_monitor_rect();
RECT primary_work_area();
UINT primary_monitor_dpi();

}  // namespace deskview::win32
