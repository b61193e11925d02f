// What every engine shares: finding the engine's loader library, the notice shown when no
// runtime is installed, and the shell hand-off of its link.
#include <windows.h>
#include <commctrl.h>

#include "deskview/platform/win32.hpp"
#include "engine.hpp"

namespace deskview::win32 {

using platform::CoTaskMem;
using platform::shell_open;
using platform::UniqueLibrary;

namespace {

#ifndef DESKVIEW_WEBVIEW2
// A build without the engine binding: it cannot show a view whatever is installed.
class NoBindingEngine final : public Engine {
 public:
  bool runtime_available() override { return false; }
  bool has_binding() const override { return false; }
  Result<std::unique_ptr<View>> create_view(App&, HWND, const WindowSpec&, const std::vector<InitScript>&) override {
    return Error{kNoBindingError};
  }
};
#endif

HRESULT CALLBACK notice_callback(HWND, UINT notification, WPARAM, LPARAM lparam, LONG_PTR) {
  if (notification == TDN_HYPERLINK_CLICKED && lparam) {
    // The dialog stays open whatever the shell answers.
    shell_open(reinterpret_cast<const wchar_t*>(lparam));
  }
  return S_OK;
}

}  // namespace

#ifndef DESKVIEW_WEBVIEW2
std::unique_ptr<Engine> make_system_engine() { return std::make_unique<NoBindingEngine>(); }
#endif

HMODULE load_engine_loader() {
  return ::LoadLibraryExW(kLoaderLibrary, nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}

std::wstring missing_engine_text() {
  const std::wstring url = kRuntimeDownloadUrl;
  return L"Could not find the WebView2 Runtime.\n"
         L"\n"
         L"Make sure it is installed or download it from <A HREF=\"" +
         url + L"\">" + url +
         L"</A>\n"
         L"\n"
         L"You may have it installed on another user account, but it is not available for this one.\n";
}

void show_missing_engine_notice() {
  const std::wstring content = missing_engine_text();
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof(config);
  config.hwndParent = nullptr;
  config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  config.pszWindowTitle = L"Error";
  config.pszMainIcon = TD_ERROR_ICON;
  config.pszMainInstruction = nullptr;
  config.pszContent = content.c_str();
  config.pfCallback = notice_callback;
  ::TaskDialogIndirect(&config, nullptr, nullptr, nullptr);
}

}  // namespace deskview::win32
