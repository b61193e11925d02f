// Recovery from failed engine processes on the Windows view: a reload for a failed page process,
// a new engine in the same frame for a failed browser process, neither in a tight loop.
#include <windows.h>

#include <chrono>
#include <map>
#include <memory>
#include <utility>

#include "webview2_view.hpp"

namespace deskview::win32 {

void WebView2View::on_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      // The whole engine is gone with its views: make a new one in the same frame.
      schedule(recreate_);
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE: schedule(reload_); break;
    default:
      // Frames and helper processes: the engine recovers them on its own.
      break;
  }
}

void WebView2View::schedule(Recovery& recovery) {
  if (recovery.timer) return;
  const auto wait = recovery.throttle.book(engine::ReloadThrottle::Clock::now());
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
  if (ms <= 0) return recover(recovery);
  recovery.timer = ::SetTimer(nullptr, 0, static_cast<UINT>(ms), on_recovery_timer);
  if (recovery.timer) timers()[recovery.timer] = {this, &recovery};
}

void WebView2View::recover(Recovery& recovery) {
  if (&recovery == &recreate_)
    recreate();
  else if (webview_)
    webview_->Reload();
}

std::map<UINT_PTR, std::pair<WebView2View*, WebView2View::Recovery*>>& WebView2View::timers() {
  static std::map<UINT_PTR, std::pair<WebView2View*, Recovery*>> map;
  return map;
}

void CALLBACK WebView2View::on_recovery_timer(HWND, UINT, UINT_PTR id, DWORD) {
  ::KillTimer(nullptr, id);
  auto it = timers().find(id);
  if (it == timers().end()) return;
  auto [self, recovery] = it->second;
  timers().erase(it);
  recovery->timer = 0;
  self->recover(*recovery);
}

void WebView2View::cancel(Recovery& recovery) {
  if (!recovery.timer) return;
  ::KillTimer(nullptr, recovery.timer);
  timers().erase(recovery.timer);
  recovery.timer = 0;
}

void WebView2View::recreate() {
  close_controller();
  frames_.clear();
  in_flight_.clear();
  foreign_frames_.clear();
  frame_loading_foreign_.clear();
  frame_navigations_.clear();
  top_navigations_.clear();
  uncommitted_.clear();
  env_.reset();
  // The old view's late callbacks find their owner gone.
  alive_ = std::make_shared<bool>(true);
  start();
}

void WebView2View::close_controller() {
  // A reload booked for the old view has nothing left to reload.
  cancel(reload_);
  webview_.reset();
  if (controller_) controller_->Close();
  controller_.reset();
}
}  // namespace deskview::win32
