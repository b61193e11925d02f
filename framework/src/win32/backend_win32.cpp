// The Windows backend: a GetMessage loop on the main thread, tasks posted to a message-only
// window, and top-level frames whose client area the engine's view fills.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cwchar>
#include <deque>
#include <mutex>

#include "deskview/app.hpp"
#include "engine.hpp"
#include "frame.hpp"
#include "deskview/platform/win32.hpp"
#include "icon.hpp"
#include "translations_win32.hpp"

namespace deskview {
namespace win32 {

using platform::ComApartment;
using platform::narrow;
using platform::os_error_text;
using platform::UniqueIcon;
using platform::UniqueWindow;
using platform::widen;
using platform::WindowClass;

namespace {

constexpr wchar_t kDispatchClass[] = L"deskview-dispatch";
constexpr wchar_t kFrameClass[] = L"deskview-window";
constexpr UINT kRunTasks = WM_APP + 1;
constexpr UINT kQuit = WM_APP + 2;

HINSTANCE module_instance() { return ::GetModuleHandleW(nullptr); }

class Win32Window final : public NativeWindow {
 public:
  Win32Window(std::string label, std::optional<LogicalSize> min_inner)
      : label_(std::move(label)), min_inner_(min_inner) {}

  ~Win32Window() override {
    // Tearing down at exit must not report back to an application that is going away.
    app_ = nullptr;
    view_.reset();
  }

  Result<void> create(const WindowSpec& spec, HICON icon, HICON small_icon) {
    const DWORD style = frame_style(spec.resizable);
    const DWORD ex_style = frame_ex_style();
    const UINT dpi = primary_monitor_dpi();
    // The whole frame lies on the primary monitor's work area: the asked size where it fits,
    // less where it does not, maximised where even the minimum does not.
    const FramePlacement place =
        place_frame(spec.inner_size, spec.min_inner_size, dpi, primary_work_area(), style, ex_style);
    const LONG cx = place.frame.right - place.frame.left, cy = place.frame.bottom - place.frame.top;
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
    if (spec.center || place.maximized) {
      x = place.frame.left;
      y = place.frame.top;
    }
    maximized_ = place.maximized;
    const std::wstring title = widen(spec.title);
    HWND hwnd = ::CreateWindowExW(ex_style, kFrameClass, title.c_str(), style, x, y, cx, cy, nullptr, nullptr,
                                  module_instance(), this);
    if (!hwnd) return Error{"failed to create the window: " + os_error_text(::GetLastError())};
    hwnd_.reset(hwnd);
    if (icon) ::SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    if (HICON title_icon = small_icon ? small_icon : icon)
      ::SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(title_icon));
    set_dark_title_bar(hwnd, apps_use_dark_theme());
    // The frame was sized for the primary monitor's DPI; on another DPI the client area is
    // corrected once the window knows where it is.
    if (const UINT actual = ::GetDpiForWindow(hwnd); actual && actual != dpi && !maximized_) {
      const SIZE outer = outer_size_for_client(
          SIZE{to_physical(spec.inner_size.width, actual), to_physical(spec.inner_size.height, actual)}, style,
          ex_style, actual);
      ::SetWindowPos(hwnd, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    return {};
  }

  void attach_view(std::unique_ptr<View> view) {
    view_ = std::move(view);
    layout_view();
  }

  // From here on, the window's destruction is reported to the application.
  void show(App& app) {
    app_ = &app;
    ::ShowWindow(hwnd_.get(), maximized_ ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
    ::UpdateWindow(hwnd_.get());
    ::SetForegroundWindow(hwnd_.get());
    if (view_) view_->focus();
  }

  HWND hwnd() const { return hwnd_.get(); }

  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32Window*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return ::DefWindowProcW(hwnd, msg, wparam, lparam);
    switch (msg) {
      case WM_GETMINMAXINFO:
        if (self->min_inner_) {
          auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
          UINT dpi = ::GetDpiForWindow(hwnd);
          if (!dpi) dpi = USER_DEFAULT_SCREEN_DPI;
          const SIZE outer =
              min_track_size(*self->min_inner_, dpi, static_cast<DWORD>(::GetWindowLongPtrW(hwnd, GWL_STYLE)),
                             static_cast<DWORD>(::GetWindowLongPtrW(hwnd, GWL_EXSTYLE)));
          info->ptMinTrackSize = POINT{outer.cx, outer.cy};
          // A minimum larger than the monitor's work area would keep even the maximised frame
          // partly off the screen: there the work area is the minimum.
          MONITORINFO monitor{};
          monitor.cbSize = sizeof(monitor);
          if (::GetMonitorInfoW(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
            info->ptMinTrackSize.x = std::min(info->ptMinTrackSize.x, monitor.rcWork.right - monitor.rcWork.left);
            info->ptMinTrackSize.y = std::min(info->ptMinTrackSize.y, monitor.rcWork.bottom - monitor.rcWork.top);
          }
        }
        return 0;
      case WM_DPICHANGED: {
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        ::SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                       suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        if (self->view_) self->view_->parent_moved();
        return 0;
      }
      case WM_MOVE:
        if (self->view_) self->view_->parent_moved();
        return 0;
      case WM_SIZE:
        // A minimised frame hides its view, which then stops drawing; restoring shows it again.
        if (self->view_) self->view_->set_visible(wparam != SIZE_MINIMIZED);
        if (wparam != SIZE_MINIMIZED) self->layout_view();
        return 0;
      case WM_SETFOCUS:
        if (self->view_) self->view_->focus();
        return 0;
      case WM_SETTINGCHANGE:
        // The shell broadcasts "ImmersiveColorSet" when the user switches the colour mode.
        if (wparam == SPI_SETHIGHCONTRAST ||
            (lparam && std::wcscmp(reinterpret_cast<const wchar_t*>(lparam), L"ImmersiveColorSet") == 0)) {
          set_dark_title_bar(hwnd, apps_use_dark_theme());
          if (self->view_) self->view_->theme_changed();
        }
        break;
      case WM_ENDSESSION:
        // The session ends, or an installer asked the program to close (ENDSESSION_CLOSEAPP)
        // to replace its files: close the window as the user would, so that the application
        // ends with status 0 after its clean-up, which releases the single-instance objects.
        if (wparam) ::DestroyWindow(hwnd);
        return 0;
      case WM_DESTROY: {
        self->view_.reset();
        (void)self->hwnd_.release();  // the system is destroying it
        if (App* app = self->app_) app->window_destroyed(self->label_);
        return 0;
      }
      case WM_NCDESTROY: ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0); break;
      default: break;
    }
    return ::DefWindowProcW(hwnd, msg, wparam, lparam);
  }

  // NativeWindow
  const std::string& label() const override { return label_; }

  Result<void> unminimize() override {
    if (!hwnd_) return Error{"window is closed"};
    if (::IsIconic(hwnd_.get())) ::ShowWindow(hwnd_.get(), SW_RESTORE);
    return {};
  }

  Result<void> set_focus() override {
    if (!hwnd_) return Error{"window is closed"};
    HWND h = hwnd_.get();
    if (!::IsWindowVisible(h) || ::IsIconic(h) || ::GetForegroundWindow() == h) return {};
    ::SetForegroundWindow(h);
    ::SetFocus(h);
    return {};
  }

  Result<void> toggle_maximize() override {
    if (!hwnd_) return Error{"window is closed"};
    ::ShowWindow(hwnd_.get(), ::IsZoomed(hwnd_.get()) ? SW_RESTORE : SW_MAXIMIZE);
    return {};
  }

  std::string title() const override {
    if (!hwnd_) return {};
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(hwnd_.get())) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(hwnd_.get(), text.data(), static_cast<int>(text.size()))));
    return narrow(text);
  }
  double scale_factor() const override {
    const UINT dpi = hwnd_ ? ::GetDpiForWindow(hwnd_.get()) : 0;
    return dpi ? static_cast<double>(dpi) / USER_DEFAULT_SCREEN_DPI : 1.0;
  }
  PhysicalSize inner_size() const override {
    RECT r{};
    if (hwnd_) ::GetClientRect(hwnd_.get(), &r);
    return PhysicalSize{r.right - r.left, r.bottom - r.top};
  }
  PhysicalSize outer_size() const override {
    RECT r{};
    if (hwnd_) ::GetWindowRect(hwnd_.get(), &r);
    return PhysicalSize{r.right - r.left, r.bottom - r.top};
  }
  PhysicalPosition inner_position() const override {
    POINT p{0, 0};
    if (hwnd_) ::ClientToScreen(hwnd_.get(), &p);
    return PhysicalPosition{p.x, p.y};
  }
  PhysicalPosition outer_position() const override {
    RECT r{};
    if (hwnd_) ::GetWindowRect(hwnd_.get(), &r);
    return PhysicalPosition{r.left, r.top};
  }
  bool is_maximized() const override { return hwnd_ && ::IsZoomed(hwnd_.get()); }
  bool is_minimized() const override { return hwnd_ && ::IsIconic(hwnd_.get()); }
  bool is_fullscreen() const override { return false; }
  bool is_focused() const override { return hwnd_ && ::GetForegroundWindow() == hwnd_.get(); }
  bool is_decorated() const override { return style() & WS_CAPTION; }
  bool is_resizable() const override { return style() & WS_THICKFRAME; }
  bool is_visible() const override { return hwnd_ && ::IsWindowVisible(hwnd_.get()); }
  bool is_always_on_top() const override {
    return hwnd_ && (::GetWindowLongPtrW(hwnd_.get(), GWL_EXSTYLE) & WS_EX_TOPMOST);
  }
  std::string theme() const override { return apps_use_dark_theme() ? "dark" : "light"; }
  PhysicalPosition view_position() const override { return PhysicalPosition{0, 0}; }
  PhysicalSize view_size() const override { return inner_size(); }
  std::string url() const override { return view_ ? view_->url() : std::string(); }
  void deliver_event(const std::string& json_text) override {
    if (view_) view_->deliver_event(json_text);
  }

 private:
  LONG_PTR style() const { return hwnd_ ? ::GetWindowLongPtrW(hwnd_.get(), GWL_STYLE) : 0; }

  void layout_view() {
    if (!view_ || !hwnd_) return;
    RECT r{};
    ::GetClientRect(hwnd_.get(), &r);
    view_->set_bounds(r);
  }

  std::string label_;
  std::optional<LogicalSize> min_inner_;
  UniqueWindow hwnd_;
  std::unique_ptr<View> view_;
  App* app_ = nullptr;
  bool maximized_ = false;
};

class Win32Backend final : public Backend {
 public:
  explicit Win32Backend(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {
    // Before any window exists (plug-ins may create theirs before init): sizes are physical
    // pixels of each monitor's own DPI.
    ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    // The framework's texts in the user's language from here on.
    (void)ui_language();
  }

  Result<void> init(App& app) override {
    app_ = &app;
    main_thread_ = ::GetCurrentThreadId();
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES | ICC_LINK_CLASS};
    ::InitCommonControlsEx(&controls);

    if (auto r = register_classes(); !r) return r;
    HWND dispatch =
        ::CreateWindowExW(0, kDispatchClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module_instance(), this);
    if (!dispatch) return Error{"failed to create the event loop's window: " + os_error_text(::GetLastError())};
    dispatch_.reset(dispatch);

    if (const auto& icon = app.config().default_icon; icon && icon->width && icon->height) {
      // A default icon that cannot be converted leaves windows without one.
      if (auto handle = icon_from_rgba(*icon)) default_icon_ = std::move(handle).value();
      // The default icon is the program's icon group; title bars take its own small image.
      small_icon_ = load_small_app_icon(module_instance());
    }

    // The runtime check: only its outcome is kept.
    runtime_found_ = engine_->runtime_available();

    std::lock_guard lock(mutex_);
    if (!tasks_.empty()) ::PostMessageW(dispatch_.get(), kRunTasks, 0, 0);
    return {};
  }

  int run(std::function<void()> on_start) override {
    post(std::move(on_start));
    MSG msg;
    while (!quit_requested_) {
      const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
      if (got == 0 || got == -1) break;
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    return exit_code_;
  }

  void quit(int code) override {
    if (::GetCurrentThreadId() == main_thread_) {
      exit_code_ = code;
      quit_requested_ = true;
      ::PostQuitMessage(code);
    } else if (dispatch_) {
      ::PostMessageW(dispatch_.get(), kQuit, static_cast<WPARAM>(code), 0);
    }
  }

  void post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    // Window messages, unlike thread messages, still arrive while a modal loop runs.
    if (dispatch_ && tasks_.size() == 1) ::PostMessageW(dispatch_.get(), kRunTasks, 0, 0);
  }

  Result<std::unique_ptr<NativeWindow>> create_window(const WindowSpec& spec,
                                                      const std::vector<InitScript>& scripts) override {
    auto window = std::make_unique<Win32Window>(spec.label, spec.min_inner_size);
    if (auto r = window->create(spec, default_icon_.get(), small_icon_.get()); !r) return r.error();

    // The view is about to be created.
    if (!engine_->has_binding()) return Error{kNoBindingError};
    if (!runtime_found_) {
      show_missing_engine_notice();
      return Error{kNoRuntimeError};
    }
    auto view = engine_->create_view(*app_, window->hwnd(), spec, scripts);
    if (!view) return view.error();
    window->attach_view(std::move(view).value());
    window->show(*app_);
    if (!restart_registered_) {
      // Once a window is open: Restart Manager starts the program again after an installer
      // closed it to update its files; not after a crash, a hang or a reboot.
      restart_registered_ = true;
      ::RegisterApplicationRestart(nullptr, RESTART_NO_CRASH | RESTART_NO_HANG | RESTART_NO_REBOOT);
    }
    return std::unique_ptr<NativeWindow>(std::move(window));
  }

  void destroy_window(NativeWindow& window) override {
    if (HWND h = static_cast<Win32Window&>(window).hwnd()) ::DestroyWindow(h);
  }

 private:
  Result<void> register_classes() {
    WNDCLASSEXW dispatch{};
    dispatch.cbSize = sizeof(dispatch);
    dispatch.lpfnWndProc = dispatch_proc;
    dispatch.hInstance = module_instance();
    dispatch.lpszClassName = kDispatchClass;
    const ATOM dispatch_atom = ::RegisterClassExW(&dispatch);
    if (!dispatch_atom) return Error{"failed to register a window class: " + os_error_text(::GetLastError())};
    dispatch_class_ = WindowClass(dispatch_atom, module_instance());

    WNDCLASSEXW frame{};
    frame.cbSize = sizeof(frame);
    frame.style = CS_HREDRAW | CS_VREDRAW;
    frame.lpfnWndProc = Win32Window::proc;
    frame.hInstance = module_instance();
    frame.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    frame.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    frame.lpszClassName = kFrameClass;
    const ATOM frame_atom = ::RegisterClassExW(&frame);
    if (!frame_atom) return Error{"failed to register a window class: " + os_error_text(::GetLastError())};
    frame_class_ = WindowClass(frame_atom, module_instance());
    return {};
  }

  void run_tasks() {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(tasks_);
    }
    for (auto& task : batch) task();
  }

  static LRESULT CALLBACK dispatch_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32Backend*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && msg == kRunTasks) {
      self->run_tasks();
      return 0;
    }
    if (self && msg == kQuit) {
      self->quit(static_cast<int>(wparam));
      return 0;
    }
    return ::DefWindowProcW(hwnd, msg, wparam, lparam);
  }

  std::unique_ptr<Engine> engine_;
  App* app_ = nullptr;
  DWORD main_thread_ = 0;
  ComApartment com_;
  // Declared before the windows that use them, so that they outlive the windows.
  WindowClass dispatch_class_;
  WindowClass frame_class_;
  UniqueIcon default_icon_;
  UniqueIcon small_icon_;
  UniqueWindow dispatch_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool runtime_found_ = false;
  bool restart_registered_ = false;
  bool quit_requested_ = false;
  int exit_code_ = 0;
};

}  // namespace

std::unique_ptr<Backend> make_backend(std::unique_ptr<Engine> engine) {
  return std::make_unique<Win32Backend>(std::move(engine));
}

}  // namespace win32

std::unique_ptr<Backend> make_default_backend() { return win32::make_backend(win32::make_system_engine()); }

}  // namespace deskview
