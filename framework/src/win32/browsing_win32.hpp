// What the Windows view adds to the engine's own browsing: the off-site bar (a native child window
// of the frame above the view), the product's icon for the unreachable-site page, the watch on
// the system's network interfaces, and a timer on the main thread's message loop.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "../offsite.hpp"
#include "deskview/platform/win32.hpp"
#include "deskview/window.hpp"

namespace deskview::win32 {

// The off-site bar: the host of the top document, whether the connection is secure, and a button
// back to the site. Hidden until shown; its height follows the frame's DPI.
class OffsiteBar {
 public:
  // `back` runs on the main thread when the user presses the button.
  OffsiteBar(HWND parent, const std::string& product_name, std::function<void()> back);
  ~OffsiteBar();
  OffsiteBar(const OffsiteBar&) = delete;
  OffsiteBar& operator=(const OffsiteBar&) = delete;

  void show(const browsing::OffsitePlace& place);
  void hide();
  bool visible() const { return visible_; }

  // Places the bar at the top of `area`, the frame's client area, when it is shown; returns what
  // is left for the view (all of `area` when the bar is hidden).
  RECT layout(const RECT& area);

  // The bar's window class, for finding it among the frame's children.
  static constexpr wchar_t kClassName[] = L"deskview-offsite-bar";
  // Its height in logical pixels.
  static constexpr int kHeight = 32;

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
  void update_fonts(UINT dpi);
  void arrange(int width, UINT dpi);

  HWND parent_;
  std::function<void()> back_;
  platform::UniqueWindow bar_;
  HWND host_ = nullptr;  // children, destroyed with the bar
  HWND security_ = nullptr;
  HWND button_ = nullptr;
  platform::UniqueFont font_;
  platform::UniqueFont bold_font_;
  UINT font_dpi_ = 0;
  bool visible_ = false;
};

// The icon as a "data:image/png;base64,..." URI; empty for an empty icon.
std::string png_data_uri(const Icon& icon);

// A one-shot timer of the calling thread's message loop; cancelled when dropped.
class ThreadTimer {
 public:
  ThreadTimer() = default;
  ~ThreadTimer() { cancel(); }
  ThreadTimer(const ThreadTimer&) = delete;
  ThreadTimer& operator=(const ThreadTimer&) = delete;

  // Runs `fn` once after `wait`, in place of what was booked before.
  void start(std::chrono::milliseconds wait, std::function<void()> fn);
  void cancel();
  bool active() const { return id_ != 0; }

 private:
  static void CALLBACK fire(HWND, UINT, UINT_PTR id, DWORD);
  UINT_PTR id_ = 0;
  std::function<void()> fn_;
};

// Tells when the system's network interfaces change (a cable plugged in, a network joined):
// `changed` is called on some thread of the system's; it must hand the news to the main thread
// itself. Watches nothing where the system offers no such report.
class NetworkWatch {
 public:
  explicit NetworkWatch(std::function<void()> changed);
  ~NetworkWatch();
  NetworkWatch(const NetworkWatch&) = delete;
  NetworkWatch& operator=(const NetworkWatch&) = delete;

 private:
  struct Registration;
  std::function<void()> changed_;
  std::unique_ptr<Registration> registration_;
};

}  // namespace deskview::win32
