// The system engine: the runtime check through the engine's loader library, and the notice
// shown when no runtime is installed.
#include <windows.h>
#include <commctrl.h>

#include "deskview/platform/win32.hpp"
#include "engine.hpp"

namespace deskview::win32 {

using platform::CoTaskMem;
using platform::shell_open;
using platform::UniqueLibrary;

namespace {

// The engine's loader ships beside the executable. It is looked for there and in the system
// folder only, never in the current directory or along PATH.
constexpr wchar_t kLoaderLibrary[] = L"WebView2Loader.dll";
constexpr char kVersionQuery[] = "GetAvailableCoreWebView2BrowserVersionString";
// The loader's version query: (browser folder or null, out version text) -> HRESULT; the text
// is allocated with CoTaskMemAlloc.
using VersionQuery = HRESULT(WINAPI*)(const wchar_t*, wchar_t**);

class SystemEngine final : public Engine {
 public:
  bool runtime_available() override {
    UniqueLibrary loader(::LoadLibraryExW(kLoaderLibrary, nullptr,
                                          LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32));
    if (!loader) return false;
    auto query = reinterpret_cast<VersionQuery>(reinterpret_cast<void*>(::GetProcAddress(loader.get(), kVersionQuery)));
    if (!query) return false;
    wchar_t* raw = nullptr;
    const HRESULT hr = query(nullptr, &raw);
    CoTaskMem<wchar_t> version(raw);
    return SUCCEEDED(hr) && version && version.get()[0] != L'\0';
  }

  Result<std::unique_ptr<View>> create_view(App&, HWND, const WindowSpec&, const std::vector<InitScript>&) override {
    // The engine's binding needs its vendor's SDK, which this build does not have.
    return Error{"this build has no binding for the installed webview runtime"};
  }
};

HRESULT CALLBACK notice_callback(HWND, UINT notification, WPARAM, LPARAM lparam, LONG_PTR) {
  if (notification == TDN_HYPERLINK_CLICKED && lparam) {
    // The dialog stays open whatever the shell answers.
    shell_open(reinterpret_cast<const wchar_t*>(lparam));
  }
  return S_OK;
}

}  // namespace

std::unique_ptr<Engine> make_system_engine() { return std::make_unique<SystemEngine>(); }

std::wstring missing_engine_text() {
  const std::wstring url = kRuntimeDownloadUrl;
  return L"Could not find the WebView2 Runtime.\n"
         L"\n"
         L"Make sure it is installed or download it from <A HREF=\"" + url + L"\">" + url + L"</A>\n"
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
