#include "frame.hpp"

#include <shellscalingapi.h>

#include <cmath>

namespace deskview::win32 {

DWORD frame_style(bool resizable) {
  return resizable ? WS_OVERLAPPEDWINDOW : (WS_OVERLAPPEDWINDOW & ~(WS_THICKFRAME | WS_MAXIMIZEBOX));
}

DWORD frame_ex_style() { return 0; }

int to_physical(double logical, UINT dpi) {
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
  const LONG x = monitor.left + ((monitor.right - monitor.left) - outer.cx) / 2;
  const LONG y = monitor.top + ((monitor.bottom - monitor.top) - outer.cy) / 2;
  return RECT{x, y, x + outer.cx, y + outer.cy};
}

bool apps_use_dark_theme() {
  HIGHCONTRASTW hc{};
  hc.cbSize = sizeof(hc);
  if (::SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof(hc), &hc, 0) && (hc.dwFlags & HCF_HIGHCONTRASTON))
    return false;
  DWORD value = 1, size = sizeof(value);
  if (::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
    return false;
  return value == 0;
}

RECT primary_monitor_rect() {
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  HMONITOR monitor = ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  if (monitor && ::GetMonitorInfoW(monitor, &info)) return info.rcMonitor;
  return RECT{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
}

UINT primary_monitor_dpi() {
  HMONITOR monitor = ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  UINT x = 0, y = 0;
  if (monitor && SUCCEEDED(::GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)) && x) return x;
  return ::GetDpiForSystem();
}

}  // namespace deskview::win32
