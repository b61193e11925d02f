// The single-instance guard on Windows: a named mutex decides which launch runs; a later launch
// hands its working directory and command line to the running instance's hidden window in one
// WM_COPYDATA message.
//
//   <identifier>-sim   mutex, owned by the first instance for its whole life
//   <identifier>-sic   class of the hidden window
//   <identifier>-siw   title of the hidden window, which FindWindowW looks for
//
// The names have no namespace prefix, so the guard works per log-on session.
//
// Who may send: any process of this session that can reach the window. User Interface
// Privilege Isolation keeps processes of lower integrity out (the guard opens no message filter
// for them). The payload is treated as untrusted text: it is decoded lossily and the callback
// receives it only as data.
//
// Diagnostics are written with OutputDebugStringW: a channel that nothing reads unless a
// debugger or a debug-output viewer is attached, so by default they go nowhere.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "deskview/platform/win32.hpp"
#include "single_instance.hpp"
#include "single_instance_codec.hpp"

namespace quillon {
namespace single_instance {
namespace {

using deskview::platform::UniqueHandle;
using deskview::platform::UniqueWindow;
using deskview::platform::widen;

static_assert(sizeof(WNDCLASSEXW) == 80, "the 64-bit WNDCLASSEXW");

void warn(const std::string& text) {
  const std::wstring line = widen("[single_instance] warning: " + text + "\n");
  ::OutputDebugStringW(line.c_str());
}

std::u16string_view u16(const wchar_t* text, std::size_t length) {
  return std::u16string_view(reinterpret_cast<const char16_t*>(text), length);
}

// The record the hidden window owns: the application and the callback.
struct WindowData {
  deskview::App* app;
  SecondLaunchCallback callback;
};

LRESULT CALLBACK hidden_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_CREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      return 0;
    }
    case WM_DESTROY: {
      std::unique_ptr<WindowData> data(reinterpret_cast<WindowData*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA)));
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      return 0;
    }
    case WM_COPYDATA: {
      const auto* message = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      auto* data = reinterpret_cast<WindowData*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
      if (!message || !data) return 1;
      const std::string_view bytes = message->lpData
                                         ? std::string_view(static_cast<const char*>(message->lpData), message->cbData)
                                         : std::string_view();
      // Kinds other than the two launch formats are acknowledged and ignored.
      if (auto launch = decode_launch(message->dwData, bytes))
        data->callback(*data->app, std::move(launch->args), std::move(launch->cwd), std::string());
      return 1;
    }
    default: return ::DefWindowProcW(hwnd, msg, wparam, lparam);
  }
}

// The first instance's hold on the named objects, released at the clean-up before exit.
class InstanceLock final : public deskview::Resource {
 public:
  InstanceLock(UniqueHandle mutex, UniqueWindow window) : mutex_(std::move(mutex)), window_(std::move(window)) {}
  ~InstanceLock() override {
    if (mutex_) ::ReleaseMutex(mutex_.get());
    mutex_.reset();   // CloseHandle
    window_.reset();  // DestroyWindow
  }

 private:
  UniqueHandle mutex_;
  UniqueWindow window_;
};

// This process's working directory and command line as the current-format payload.
deskview::Result<std::string> launch_payload() {
  std::wstring cwd;
  if (const DWORD n = ::GetCurrentDirectoryW(0, nullptr)) {
    cwd.resize(n);
    const DWORD got = ::GetCurrentDirectoryW(n, cwd.data());
    cwd.resize(got < n ? got : 0);  // unreadable: the empty string
  }
  std::vector<std::u16string> args;
  int argc = 0;
  if (wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc)) {
    for (int i = 0; i < argc; ++i) args.emplace_back(u16(argv[i], std::wcslen(argv[i])));
    ::LocalFree(argv);
  }
  return encode_launch(u16(cwd.data(), cwd.size()), args);
}

[[noreturn]] void hand_over_and_exit(deskview::App& app, const std::wstring& class_name, const std::wstring& title) {
  HWND target = nullptr;
  for (int attempt = 0; attempt < kSearchAttempts; ++attempt) {
    target = ::FindWindowW(class_name.c_str(), title.c_str());
    if (target) break;
    ::Sleep(kSearchSleepMs);
  }
  if (!target) {
    warn(kNotFoundWarning);
  } else {
    DWORD pid = 0;
    ::GetWindowThreadProcessId(target, &pid);
    if (pid != 0) ::AllowSetForegroundWindow(pid);
    auto payload = launch_payload();
    if (!payload) {
      warn("single_instance could not encode this launch: " + payload.error().message);
    } else {
      COPYDATASTRUCT message{};
      message.dwData = kCurrentFormat;
      message.cbData = static_cast<DWORD>(payload->size());
      message.lpData = payload->data();
      if (!::SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&message), SMTO_NORMAL,
                                 kForwardTimeoutMs, nullptr))
        warn(forward_failed_warning(::GetLastError()));
    }
  }
  app.cleanup_before_exit();
  std::exit(0);
}

class SingleInstancePlugin final : public deskview::Plugin {
 public:
  explicit SingleInstancePlugin(SecondLaunchCallback callback) : callback_(std::move(callback)) {}

  std::string name() const override { return "single-instance"; }

  deskview::Result<void> setup(deskview::App& app) override {
    const std::string& id = app.config().identifier;
    const std::wstring mutex_name = widen(id + kLockSuffix);
    const std::wstring class_name = widen(id + kClassSuffix);
    const std::wstring title = widen(id + kListenerSuffix);

    UniqueHandle mutex(::CreateMutexW(nullptr, TRUE, mutex_name.c_str()));
    if (::GetLastError() == ERROR_ALREADY_EXISTS) hand_over_and_exit(app, class_name, title);
    // Any other outcome, a failed CreateMutexW included, makes this the first instance.

    HINSTANCE module = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = 0;
    wc.lpfnWndProc = hidden_window_proc;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = module;
    wc.lpszClassName = class_name.c_str();
    ::RegisterClassExW(&wc);

    auto data = std::make_unique<WindowData>(WindowData{&app, callback_});
    HWND hwnd =
        ::CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT, class_name.c_str(),
                          title.c_str(), 0, 0, 0, 0, 0, nullptr, nullptr, module, data.get());
    if (!hwnd) {
      return deskview::Error{"cannot create the single-instance window: " +
                             deskview::platform::os_error_text(::GetLastError())};
    }
    (void)data.release();  // the window owns it now and frees it on WM_DESTROY
    UniqueWindow window(hwnd);
    ::SetWindowLongPtrW(hwnd, GWL_STYLE, WS_POPUP | WS_VISIBLE);

    app.resources().add(std::make_unique<InstanceLock>(std::move(mutex), std::move(window)));
    return {};
  }

 private:
  SecondLaunchCallback callback_;
};

}  // namespace
}  // namespace single_instance

std::unique_ptr<deskview::Plugin> make_single_instance(SecondLaunchCallback on_second_launch) {
  return std::make_unique<single_instance::SingleInstancePlugin>(std::move(on_second_launch));
}

}  // namespace quillon
