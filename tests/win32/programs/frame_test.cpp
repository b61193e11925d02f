// The main window's frame: client area scaled by DPI, minimum size, centring, title, label.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "frame.hpp"
#include "icon.hpp"
#include "test_support.hpp"

namespace {

using namespace deskview::win32;

// The client area of an outer rectangle, at the frame's DPI.
SIZE client_of(const RECT& outer, DWORD style, DWORD ex_style, UINT dpi) {
  RECT frame{0, 0, 0, 0};
  ::AdjustWindowRectExForDpi(&frame, style, FALSE, ex_style, dpi);
  return SIZE{(outer.right - outer.left) - (frame.right - frame.left),
              (outer.bottom - outer.top) - (frame.bottom - frame.top)};
}

TEST(Frame, ClientAreaAndMinimumScaleWithTheMonitorDpi) {
  const struct {
    UINT dpi;
    LONG cx, cy, min_cx, min_cy;
  } cases[] = {
      {96, 1280, 820, 960, 600},
      {120, 1600, 1025, 1200, 750},
      {144, 1920, 1230, 1440, 900},  // scale 1.5
      {192, 2560, 1640, 1920, 1200},
  };
  const DWORD style = frame_style(true), ex = frame_ex_style();
  const RECT monitor{0, 0, 3840, 2160};
  for (const auto& c : cases) {
    const RECT r = centred_frame({1280, 820}, c.dpi, monitor, style, ex);
    const SIZE client = client_of(r, style, ex, c.dpi);
    EXPECT_EQ(client.cx, c.cx) << "dpi " << c.dpi;
    EXPECT_EQ(client.cy, c.cy) << "dpi " << c.dpi;
    const SIZE min = min_track_size({960, 600}, c.dpi, style, ex);
    const SIZE min_client = client_of(RECT{0, 0, min.cx, min.cy}, style, ex, c.dpi);
    EXPECT_EQ(min_client.cx, c.min_cx) << "dpi " << c.dpi;
    EXPECT_EQ(min_client.cy, c.min_cy) << "dpi " << c.dpi;
  }
}

TEST(Frame, OuterRectangleIsCentredOnTheMonitorWithItsFrame) {
  const struct {
    RECT monitor;
    UINT dpi;
  } cases[] = {
      {{0, 0, 1920, 1080}, 96},
      {{0, 0, 3840, 2160}, 144},
      {{-1920, 0, 0, 1200}, 96},  // a primary monitor need not start at 0
  };
  const DWORD style = frame_style(true), ex = frame_ex_style();
  for (const auto& c : cases) {
    const RECT r = centred_frame({1280, 820}, c.dpi, c.monitor, style, ex);
    const LONG left_gap = r.left - c.monitor.left, right_gap = c.monitor.right - r.right;
    const LONG top_gap = r.top - c.monitor.top, bottom_gap = c.monitor.bottom - r.bottom;
    EXPECT_LE(std::abs(left_gap - right_gap), 1) << left_gap << " vs " << right_gap;
    EXPECT_LE(std::abs(top_gap - bottom_gap), 1) << top_gap << " vs " << bottom_gap;
    // The frame and title bar are part of the centred rectangle.
    EXPECT_GT(r.bottom - r.top, to_physical(820, c.dpi));
  }
}

// The first window on screens of every size: the whole frame on the work area; the asked client
// area where it fits, the largest that fits otherwise, never below the minimum; maximised where
// even the minimum does not fit.
TEST(Frame, PlacementKeepsTheWholeFrameOnTheWorkArea) {
  enum Client { Asked, Shrunk, Maximised };
  const struct {
    const char* screen;
    RECT work;
    UINT dpi;
    Client client;
  } cases[] = {
      {"2560x1600 at 100 %", {0, 0, 2560, 1560}, 96, Asked},
      {"1920x1080 at 100 %", {0, 0, 1920, 1040}, 96, Asked},
      {"1366x768 at 100 %", {0, 0, 1366, 728}, 96, Shrunk},
      {"1920x1080 at 150 %", {0, 0, 1920, 1032}, 144, Shrunk},
      {"1280x1024 at 100 %, taskbar on the left", {62, 0, 1280, 1024}, 96, Shrunk},
      {"1024x768 at 100 %", {0, 0, 1024, 728}, 96, Shrunk},
      {"a work area not at the origin", {-1366, 40, 0, 768}, 96, Shrunk},
      {"1024x768 at 150 %", {0, 0, 1024, 728}, 144, Maximised},
      {"800x600 at 100 %", {0, 0, 800, 560}, 96, Maximised},
  };
  const DWORD style = frame_style(true), ex = frame_ex_style();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.screen);
    const FramePlacement p = place_frame({1280, 820}, deskview::LogicalSize{960, 600}, c.dpi, c.work, style, ex);
    EXPECT_EQ(p.maximized, c.client == Maximised);
    if (c.client == Maximised) {
      EXPECT_EQ(std::memcmp(&p.frame, &c.work, sizeof(RECT)), 0) << "restores to the work area";
      continue;
    }
    const RECT& r = p.frame;
    EXPECT_GE(r.left, c.work.left);
    EXPECT_GE(r.top, c.work.top);
    EXPECT_LE(r.right, c.work.right);
    EXPECT_LE(r.bottom, c.work.bottom);
    EXPECT_LE(std::abs((r.left - c.work.left) - (c.work.right - r.right)), 1) << "centred across";
    EXPECT_LE(std::abs((r.top - c.work.top) - (c.work.bottom - r.bottom)), 1) << "centred down";
    const SIZE client = client_of(r, style, ex, c.dpi);
    const SIZE asked{to_physical(1280, c.dpi), to_physical(820, c.dpi)};
    if (c.client == Asked) {
      EXPECT_EQ(client.cx, asked.cx);
      EXPECT_EQ(client.cy, asked.cy);
    } else {
      // The largest that fits: each side the asked one or the whole room the work area leaves.
      const SIZE frame = outer_size_for_client(SIZE{0, 0}, style, ex, c.dpi);
      EXPECT_EQ(client.cx, std::min(asked.cx, (c.work.right - c.work.left) - frame.cx));
      EXPECT_EQ(client.cy, std::min(asked.cy, (c.work.bottom - c.work.top) - frame.cy));
      EXPECT_GE(client.cx, to_physical(960, c.dpi));
      EXPECT_GE(client.cy, to_physical(600, c.dpi));
    }
  }
}

// A live window. The system keeps a window within its maximum tracking size (about the screen),
// and Wine's screen without a display is 1024 by 768, so this window asks for less than the
// main window does; the main window's own sizes are checked against the geometry above.
TEST(Frame, WindowOpensCentredWithItsTitleSizesMinimumAndLabel) {
  deskview::Config config;
  config.identifier = "test.frame.desktop";
  deskview::Icon icon;
  icon.width = icon.height = 1;
  icon.rgba = {10, 20, 30, 255};
  config.default_icon = icon;
  auto app = wintest::build_app(std::move(config), {});
  ASSERT_TRUE(app.ok()) << app.error().message;

  deskview::WindowSpec spec;
  spec.label = "main";
  spec.url = "https://example.com/";
  spec.title = "Quillon";
  spec.inner_size = {800, 500};
  spec.min_inner_size = deskview::LogicalSize{640, 400};
  spec.resizable = true;
  spec.center = true;
  auto built = (*app)->build_window(spec);
  ASSERT_TRUE(built.ok()) << built.error().message;

  deskview::NativeWindow* window = (*app)->get_window("main");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->label(), "main");
  EXPECT_EQ(window->title(), "Quillon");
  EXPECT_TRUE(window->is_visible());
  EXPECT_TRUE(window->is_resizable());
  EXPECT_TRUE(window->is_decorated());
  EXPECT_FALSE(window->is_maximized());

  const double scale = window->scale_factor();
  EXPECT_EQ(window->inner_size().width, std::lround(800 * scale));
  EXPECT_EQ(window->inner_size().height, std::lround(500 * scale));

  HWND hwnd = ::FindWindowW(L"deskview-window", L"Quillon");
  ASSERT_NE(hwnd, nullptr);
  // Wine adds WS_CLIPSIBLINGS: compare the bits that make an ordinary decorated frame.
  const LONG_PTR style = ::GetWindowLongPtrW(hwnd, GWL_STYLE);
  EXPECT_EQ(style & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);
  EXPECT_EQ(style & (WS_CHILD | WS_POPUP | WS_MAXIMIZE | WS_MINIMIZE), 0);
  EXPECT_EQ(::GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  EXPECT_NE(::SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0), 0) << "the default icon";
  // The title bar's small icon is the icon group's own small image, not the large one shrunk.
  const auto small_handle = ::SendMessageW(hwnd, WM_GETICON, ICON_SMALL, 0);
  ASSERT_NE(small_handle, 0);
  auto shown = icon_to_rgba(reinterpret_cast<HICON>(small_handle));
  auto group = load_icon_group(::GetModuleHandleW(nullptr), kAppIconGroup, ::GetSystemMetrics(SM_CXSMICON),
                               ::GetSystemMetrics(SM_CYSMICON));
  ASSERT_TRUE(shown.ok() && group.ok());
  EXPECT_EQ(shown->width, static_cast<std::uint32_t>(::GetSystemMetrics(SM_CXSMICON)));
  EXPECT_TRUE(shown->rgba == group->rgba) << "the pixels of the group's small image";

  RECT outer{};
  ::GetWindowRect(hwnd, &outer);
  const RECT work = primary_work_area();
  EXPECT_LE(std::abs((outer.left - work.left) - (work.right - outer.right)), 1);
  EXPECT_LE(std::abs((outer.top - work.top) - (work.bottom - outer.bottom)), 1);

  // The minimum tracking size keeps the client area at its minimum in logical pixels.
  MINMAXINFO info{};
  ::SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  const UINT dpi = ::GetDpiForWindow(hwnd);
  const SIZE min_client = client_of(RECT{0, 0, info.ptMinTrackSize.x, info.ptMinTrackSize.y}, static_cast<DWORD>(style),
                                    static_cast<DWORD>(::GetWindowLongPtrW(hwnd, GWL_EXSTYLE)), dpi);
  EXPECT_EQ(min_client.cx, to_physical(640, dpi));
  EXPECT_EQ(min_client.cy, to_physical(400, dpi));

  // Resizing below the minimum is refused by the system's sizing: ask for it and see.
  ::SetWindowPos(hwnd, nullptr, 0, 0, 200, 100, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  wintest::pump_messages();
  EXPECT_EQ(window->inner_size().width, to_physical(640, dpi));
  EXPECT_EQ(window->inner_size().height, to_physical(400, dpi));

  // A second window with the same label is refused; closing the window unregisters it.
  EXPECT_FALSE((*app)->build_window(spec).ok());
  ::DestroyWindow(hwnd);
  wintest::pump_messages();
  EXPECT_EQ((*app)->get_window("main"), nullptr);
}

}  // namespace
