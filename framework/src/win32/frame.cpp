/*
 * Works out the size and place of a top-level frame. Logical sizes are scaled to physical pixels
 * by the DPI, and the non-client frame is added with AdjustWindowRectExForDpi. The result is
 * centred on a monitor rectangle or work area. place_frame measures the frame alone by adjusting
 * an empty client area, shrinks the client area to the room that is left, and falls back to a
 * maximised frame. The theme and monitor helpers ask the system and fall back to system-wide
 * values when a monitor query fails.
 */
#include "frame.hpp"

#include <dwmapi.h>
#include <shellscalingapi.h>

#include <algorithm>
#include <cmath>

namespace deskview::win32 {

DWORD frame_style(bool resizable) {
  // Without resizing, the thick sizing border and the maximise box are masked out; the caption,
  // system menu and minimise box of WS_OVERLAPPEDWINDOW remain.
  return resizable ? WS_OVERLAPPEDWINDOW : (WS_OVERLAPPEDWINDOW & ~(WS_THICKFRAME | WS_MAXIMIZEBOX));
}

DWORD frame_ex_style() { return 0; }

int to_physical(double logical, UINT dpi) {
  // Rounds to the nearest pixel, for example 101 logical at 120 dpi is 101 * 120 / 96 = 126.25,
  // giving 126; 800 at 144 dpi gives 1200.
  return static_cast<int>(std::lround(logical * static_cast<double>(dpi) / USER_DEFAULT_SCREEN_DPI));
}

SIZE outer_size_for_client(SIZE client, DWORD style, DWORD ex_style, UINT dpi) {
  RECT r{0, 0, client.cx, client.cy};
  ::AdjustWindowRectExForDpi(&r, style, FALSE, ex_style, dpi);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

SIZE min_track_size(LogicalSize min_inner, UINT dpi, DWORD style, DWORD ex_style) {
  return outer_size_for_client(SIZE{to_physical(min_inner.width, dpi), to_physical(min_inner.height, dpi)}, style,
                               ex_style, dpi);
}

RECT centred_frame(LogicalSize inner, UINT dpi, const RECT& monitor, DWORD style, DWORD ex_style) {
  const SIZE client{to_physical(inner.width, dpi), to_physical(inner.height, dpi)};
  const SIZE outer = outer_size_for_client(client, style, ex_style, dpi);
  // Half the spare room goes on each side: a 1920-wide monitor and a 1016-wide frame give x = left
  // + 452; a frame wider than the monitor gets a negative offset and hangs over both edges.
  const LONG x = monitor.left + ((monitor.right - monitor.left) - outer.cx) / 2;
  const LONG y = monitor.top + ((monitor.bottom - monitor.top) - outer.cy) / 2;
  return RECT{x, y, x + outer.cx, y + outer.cy};
}

FramePlacement place_frame(LogicalSize inner, std::optional<LogicalSize> min_inner, UINT dpi, const RECT& work_area,
                           DWORD style, DWORD ex_style) {
  const LONG work_w = work_area.right - work_area.left, work_h = work_area.bottom - work_area.top;
  // What the frame and title bar add around the client area at this DPI.
  const SIZE frame = outer_size_for_client(SIZE{0, 0}, style, ex_style, dpi);
  // The largest client area that fits on the work area once the frame and title bar are counted.
  const LONG room_w = work_w - frame.cx, room_h = work_h - frame.cy;
  // Only a given minimum can force maximising; without one, the client area is shrunk instead.
  if (min_inner && (to_physical(min_inner->width, dpi) > room_w || to_physical(min_inner->height, dpi) > room_h))
    return FramePlacement{work_area, true};
  // Clamping the room at 0 keeps the client area from going negative when the frame alone is
  // larger than the work area. Example: a 1920x1040 work area and a 16x39 frame leave 1904x1001;
  // an inner size of 1200x1100 at 96 dpi becomes a 1200x1001 client area, a 1216x1040 frame, and y
  // = top.
  const SIZE client{std::min<LONG>(to_physical(inner.width, dpi), std::max<LONG>(room_w, 0)),
                    std::min<LONG>(to_physical(inner.height, dpi), std::max<LONG>(room_h, 0))};
  const SIZE outer{client.cx + frame.cx, client.cy + frame.cy};
  const LONG x = work_area.left + (work_w - outer.cx) / 2;
  const LONG y = work_area.top + (work_h - outer.cy) / 2;
  return FramePlacement{RECT{x, y, x + outer.cx, y + outer.cy}, false};
}

bool apps_use_dark_theme() {
  HIGHCONTRASTW hc{};
  hc.cbSize = sizeof(hc);
  // High contrast wins: its colours are used whatever the colour mode says, so the theme is not
  // dark.
  if (::SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof(hc), &hc, 0) && (hc.dwFlags & HCF_HIGHCONTRASTON))
    return false;
  // When the value cannot be read, the theme stays light; only a stored 0 means dark.
  DWORD value = 1, size = sizeof(value);
  if (::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
    return false;
  return value == 0;
}

void set_dark_title_bar(HWND frame, bool dark) {
  // DWMWA_USE_IMMERSIVE_DARK_MODE, from Windows 10 20H1; earlier systems refuse it and keep the
  // light title bar.
  constexpr DWORD kUseImmersiveDarkMode = 20;
  // The attribute takes a BOOL, passed with its size.
  const BOOL value = dark ? TRUE : FALSE;
  (void)::DwmSetWindowAttribute(frame, kUseImmersiveDarkMode, &value, sizeof(value));
}

RECT primary_monitor_rect() {
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  // The point (0,0) lies on the primary monitor, and MONITOR_DEFAULTTOPRIMARY also answers the
  // primary one when it does not.
  HMONITOR monitor = ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  if (monitor && ::GetMonitorInfoW(monitor, &info)) return info.rcMonitor;
  // Fallback: the primary screen's size from system metrics, placed at the origin.
  return RECT{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
}

RECT primary_work_area() {
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  HMONITOR monitor = ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  if (monitor && ::GetMonitorInfoW(monitor, &info)) return info.rcWork;
  RECT work{};
  // Second fallback, the system's work area; the last is the whole monitor rectangle.
  if (::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) return work;
  return primary_monitor_rect();
}

UINT primary_monitor_dpi() {
  HMONITOR monitor = ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  UINT x = 0, y = 0;
  // Uses the horizontal effective DPI; a failed call or a zero value falls back to the system DPI.
  if (monitor && SUCCEEDED(::GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)) && x) return x;
  return ::GetDpiForSystem();
}

}  // namespace deskview::win32
